// Checks the user name and password against the recorder. A request made
// with them leaves them in the browser's credentials for this recorder, so
// the camera page and its pictures are sent with them from then on.
"use strict";

document.getElementById("login").addEventListener("submit", function (event) {
    event.preventDefault();
    var status = document.getElementById("status");
    var user = document.getElementById("user").value;
    var password = document.getElementById("password").value;
    status.textContent = "Signing in…";
    var request = new XMLHttpRequest();
    request.open("GET", window.location.origin + "/qvnvr/system", true, user, password);
    request.onload = function () {
        if (request.status === 200) {
            window.location.href = "index.html";
        } else {
            status.textContent = "The user name or the password is wrong.";
        }
    };
    request.onerror = function () {
        status.textContent = "The recorder cannot be reached.";
    };
    request.send();
});
