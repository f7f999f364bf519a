document.getElementById("root").textContent = "Quorvane";
