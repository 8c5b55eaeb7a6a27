// Pan and zoom for the image preview: drag or arrow keys to move, the wheel,
// pinch or + and - to zoom, 0 or double click to fit the image to the screen.
(function () {
  "use strict";
  var img = document.getElementById("displayImg");
  if (!img || img.getAttribute("data-pan") === "on") return;
  img.setAttribute("data-pan", "on");
  if (!img.alt) img.alt = "The image";

  var stage = document.createElement("div");
  stage.className = "pan-stage";
  stage.setAttribute("tabindex", "0");
  stage.setAttribute("role", "group");
  stage.setAttribute("aria-label", "Image: drag or use the arrow keys to move, + and - to zoom, 0 to fit");
  img.parentNode.insertBefore(stage, img);
  stage.appendChild(img);

  var bar = document.createElement("div");
  bar.className = "zoom-bar";
  function button(label, text, fn) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "button";
    b.textContent = text;
    b.setAttribute("aria-label", label);
    b.addEventListener("click", fn);
    bar.appendChild(b);
    return b;
  }
  var level = document.createElement("output");
  level.setAttribute("aria-live", "polite");
  button("Zoom out", "−", function () { zoomAt(1 / 1.25); });
  bar.appendChild(level);
  button("Zoom in", "+", function () { zoomAt(1.25); });
  button("Fit to screen", "Fit", fit);
  button("100%, actual size", "100%", function () { setScale(1); center(); });
  stage.parentNode.insertBefore(bar, stage.nextSibling);

  var scale = 1, x = 0, y = 0, fitted = true;
  var MIN = 0.05, MAX = 16;

  function apply() {
    img.style.transform = "translate(" + x + "px," + y + "px) scale(" + scale + ")";
    level.textContent = Math.round(scale * 100) + "%";
  }
  function clamp() {
    var w = img.naturalWidth * scale, h = img.naturalHeight * scale;
    var sw = stage.clientWidth, sh = stage.clientHeight;
    x = w <= sw ? (sw - w) / 2 : Math.min(0, Math.max(sw - w, x));
    y = h <= sh ? (sh - h) / 2 : Math.min(0, Math.max(sh - h, y));
  }
  function center() {
    x = (stage.clientWidth - img.naturalWidth * scale) / 2;
    y = (stage.clientHeight - img.naturalHeight * scale) / 2;
    clamp();
    apply();
  }
  function setScale(s) { scale = Math.max(MIN, Math.min(MAX, s)); fitted = false; }
  function fit() {
    if (!img.naturalWidth) return;
    var s = Math.min(stage.clientWidth / img.naturalWidth, stage.clientHeight / img.naturalHeight, 1);
    scale = s > 0 ? s : 1;
    fitted = true;
    center();
  }
  // Zooms keeping the point (px, py) of the stage where it is.
  function zoomAt(f, px, py) {
    if (px === undefined) { px = stage.clientWidth / 2; py = stage.clientHeight / 2; }
    var old = scale;
    setScale(scale * f);
    x = px - (px - x) * (scale / old);
    y = py - (py - y) * (scale / old);
    clamp();
    apply();
  }
  function moveBy(dx, dy) { x += dx; y += dy; clamp(); apply(); }

  stage.addEventListener("wheel", function (e) {
    e.preventDefault();
    var r = stage.getBoundingClientRect();
    zoomAt(e.deltaY < 0 ? 1.15 : 1 / 1.15, e.clientX - r.left, e.clientY - r.top);
  }, { passive: false });

  var pointers = new Map();
  var pinch = 0;
  stage.addEventListener("pointerdown", function (e) {
    stage.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    stage.classList.add("panning");
    if (pointers.size === 2) pinch = distance();
  });
  function distance() {
    var p = Array.from(pointers.values());
    return Math.hypot(p[0].x - p[1].x, p[0].y - p[1].y);
  }
  stage.addEventListener("pointermove", function (e) {
    var prev = pointers.get(e.pointerId);
    if (!prev) return;
    var now = { x: e.clientX, y: e.clientY };
    pointers.set(e.pointerId, now);
    if (pointers.size === 1) {
      moveBy(now.x - prev.x, now.y - prev.y);
    } else if (pointers.size === 2 && pinch > 0) {
      var d = distance();
      var p = Array.from(pointers.values());
      var r = stage.getBoundingClientRect();
      zoomAt(d / pinch, (p[0].x + p[1].x) / 2 - r.left, (p[0].y + p[1].y) / 2 - r.top);
      pinch = d;
    }
  });
  function up(e) {
    pointers.delete(e.pointerId);
    if (pointers.size < 2) pinch = 0;
    if (!pointers.size) stage.classList.remove("panning");
  }
  stage.addEventListener("pointerup", up);
  stage.addEventListener("pointercancel", up);
  stage.addEventListener("dblclick", function (e) {
    var r = stage.getBoundingClientRect();
    if (fitted) zoomAt(Math.max(2, 1 / scale), e.clientX - r.left, e.clientY - r.top);
    else fit();
  });

  document.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    var t = e.target;
    if (t && /^(INPUT|TEXTAREA|SELECT|BUTTON)$/.test(t.tagName) && e.key.length > 1) return;
    if (t && /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName)) return;
    var step = 40;
    switch (e.key) {
      case "+": case "=": zoomAt(1.25); break;
      case "-": case "_": zoomAt(1 / 1.25); break;
      case "0": fit(); break;
      case "ArrowLeft": moveBy(step, 0); break;
      case "ArrowRight": moveBy(-step, 0); break;
      case "ArrowUp": moveBy(0, step); break;
      case "ArrowDown": moveBy(0, -step); break;
      default: return;
    }
    e.preventDefault();
  });
  // The stage takes the height the window has left once everything above
  // and below it (the title, the zoom bar, the phone's toolbar space) has
  // its own, so the bar is never cut off and the page never scrolls for it.
  // A small image gets no more than it needs.
  function sizeStage() {
    var doc = document.documentElement;
    var r = stage.getBoundingClientRect();
    var below = doc.scrollHeight - (r.bottom + window.scrollY);
    var room = Math.floor(window.innerHeight - (r.top + window.scrollY) - below);
    var want = img.naturalHeight ? Math.min(room, img.naturalHeight + 16) : room;
    stage.style.height = Math.max(160, want) + "px";
  }
  function layout() { sizeStage(); if (fitted) fit(); else { clamp(); apply(); } }
  window.addEventListener("resize", layout);

  function loaded() { sizeStage(); fit(); }
  if (img.complete && img.naturalWidth) loaded();
  else img.addEventListener("load", loaded);
  img.addEventListener("error", function () {
    var p = document.createElement("p");
    p.className = "error-text";
    p.textContent = "The image could not be loaded.";
    bar.replaceWith(p);
  });
})();
