/*
 * Checks that RegionFromLocation turns a bucket-location reply body into a region: a named region
 * as given, an empty or self-closing element as us-east-1, and EU as eu-west-1.
 */
#include <gtest/gtest.h>

#include "pkg/minio/minio.h"

namespace {

TEST(MinioLocation, RegionFromReply) {
    struct Case {
        const char* body;
        const char* region;
    } cases[] = {
        {R"(<?xml version="1.0" encoding="UTF-8"?>
<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/">cn-north-1</LocationConstraint>)", "cn-north-1"},
        {R"(<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/"/>)", "us-east-1"},
        {R"(<LocationConstraint xmlns="http://doc.s3.amazonaws.com/2006-03-01/"></LocationConstraint>)", "us-east-1"},
        {"<LocationConstraint>EU</LocationConstraint>", "eu-west-1"},
        {"<LocationConstraint>eu-central-1</LocationConstraint>", "eu-central-1"},
    };
    // The body is printed on failure to show which case broke.
    for (const auto& c : cases) EXPECT_EQ(minio::RegionFromLocation(c.body), c.region) << c.body;
}

}  // namespace
