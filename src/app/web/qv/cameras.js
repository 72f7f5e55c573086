// Lists the cameras the signed-in user may see and shows each one's live
// picture, fetched again a moment after the last one arrived.
"use strict";

var kRefreshMs = 1000;
var kPictureWidth = 640;
var kPictureHeight = 360;

// Addresses are made from the origin alone: a page opened with credentials
// in its address would otherwise pass them on, and fetch refuses such URLs.
function apiUrl(path) {
    return window.location.origin + path;
}

function pictureUrl(id) {
    return apiUrl("/qvnvr/video/live/image/" + encodeURIComponent(id) + "?w=" + kPictureWidth + "&h=" +
        kPictureHeight + "&t=" + Date.now());
}

function showCamera(list, camera) {
    var figure = document.createElement("figure");
    var picture = document.createElement("img");
    var caption = document.createElement("figcaption");
    caption.textContent = camera.Name || ("Camera " + camera.Id);
    picture.alt = caption.textContent;
    picture.width = kPictureWidth;
    picture.height = kPictureHeight;
    var refresh = function () {
        window.setTimeout(function () { picture.src = pictureUrl(camera.Id); }, kRefreshMs);
    };
    picture.addEventListener("load", function () {
        figure.className = "live";
        refresh();
    });
    picture.addEventListener("error", refresh);
    picture.src = pictureUrl(camera.Id);
    figure.appendChild(picture);
    figure.appendChild(caption);
    list.appendChild(figure);
}

function showCameras(cameras) {
    var status = document.getElementById("status");
    var list = document.getElementById("cameras");
    // An empty list may come as "" (the recorder's JSON writer).
    if (!Array.isArray(cameras)) cameras = [];
    status.textContent = cameras.length === 0 ? "No cameras." : "";
    cameras.forEach(function (camera) { showCamera(list, camera); });
}

fetch(apiUrl("/qvnvr/devices"), { credentials: "same-origin" })
    .then(function (reply) {
        if (reply.status === 401) {
            window.location.href = "login.html";
            return null;
        }
        return reply.json();
    })
    .then(function (cameras) { if (cameras !== null) showCameras(cameras); })
    .catch(function () {
        document.getElementById("status").textContent = "The cameras cannot be listed.";
    });
