// PDF viewer page: shows the document named by the "file" query parameter.
// The address is taken as written after "file=", since it is appended to the
// page address without being encoded again. Loaded as a module; the library
// is imported when the page has an address to show, so that a missing
// installation is reported on the page.
(function () {
  "use strict";
  var LIB = "../node_modules/pdfjs-dist/";
  var status = document.getElementById("status");
  var pagesEl = document.getElementById("pages");
  var pageInput = document.getElementById("page");
  var countEl = document.getElementById("count");
  var zoomOut = document.getElementById("zoom");

  function fail(text) {
    status.textContent = text;
    status.classList.add("error");
    pagesEl.setAttribute("aria-busy", "false");
  }

  function fileAddress() {
    var m = /[?&]file=(.*)$/.exec(location.search);
    if (!m || !m[1]) return null;
    var raw = m[1];
    if (/^https?%3A/i.test(raw)) {
      try { raw = decodeURIComponent(raw); } catch (e) { return null; }
    }
    var url;
    try { url = new URL(raw, location.href); } catch (e) { return null; }
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    return url.href;
  }

  // The back-end's base address: the history page is the one page the
  // server gives it to, and the site's pages keep it for the session.
  function usable(url) { return /^https?:\/\//i.test(url || ""); }
  function apiUrl() {
    try {
      var kept = sessionStorage.getItem("lv_api_url");
      if (usable(kept)) return Promise.resolve(kept);
    } catch (e) { /* storage off */ }
    return fetch("/history", { credentials: "same-origin" }).then(function (r) { return r.text(); }).then(function (html) {
      var found = new DOMParser().parseFromString(html, "text/html").querySelector("[data-api-url]");
      var url = found && found.getAttribute("data-api-url");
      return usable(url) ? url : null;
    }).catch(function () { return null; });
  }

  var address = fileAddress();
  if (!address) {
    fail("No document address was given.");
    return;
  }
  // Only documents of this site or of its back-end: an address elsewhere
  // would make this page, on our origin, fetch and present anyone's file.
  var ready = apiUrl().then(function (api) {
    var origin = new URL(address).origin;
    var ok = origin === location.origin;
    try { ok = ok || (api !== null && origin === new URL(api).origin); } catch (e) { /* not an address */ }
    if (!ok) {
      fail("This viewer shows only documents stored on this site.");
      return false;
    }
    document.getElementById("open").href = address;
    return true;
  });

  var doc = null;
  var scale = 1;
  var fitWidth = true;
  var views = [];      // one per page: {el, canvas, page, renderedScale, task}
  var observer = null;

  function setZoomText() { zoomOut.textContent = Math.round(scale * 100) + "%"; }

  function widthScale(page) {
    var vp = page.getViewport({ scale: 1 });
    var avail = Math.max(200, pagesEl.clientWidth - 24);
    return Math.min(4, avail / vp.width);
  }

  function layout() {
    views.forEach(function (v) {
      var vp = v.page.getViewport({ scale: scale });
      v.el.style.width = Math.floor(vp.width) + "px";
      v.el.style.height = Math.floor(vp.height) + "px";
      if (v.renderedScale !== scale) v.renderedScale = 0;
    });
    views.forEach(function (v) { if (v.visible) render(v); });
    setZoomText();
  }

  function render(v) {
    if (v.renderedScale === scale) return Promise.resolve();
    if (v.task) v.task.cancel();
    var ratio = window.devicePixelRatio || 1;
    var vp = v.page.getViewport({ scale: scale });
    var canvas = document.createElement("canvas");
    canvas.width = Math.floor(vp.width * ratio);
    canvas.height = Math.floor(vp.height * ratio);
    canvas.style.width = Math.floor(vp.width) + "px";
    canvas.style.height = Math.floor(vp.height) + "px";
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", "Page " + v.number);
    var ctx = canvas.getContext("2d");
    v.renderedScale = scale;
    v.task = v.page.render({ canvasContext: ctx, viewport: vp, transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : null });
    return v.task.promise.then(function () {
      v.task = null;
      if (v.canvas) v.el.removeChild(v.canvas);
      v.canvas = canvas;
      v.el.appendChild(canvas);
      if (v.number === 1) document.body.setAttribute("data-first-page", "drawn");
    }, function (err) {
      v.task = null;
      if (err && err.name === "RenderingCancelledException") return;
      v.renderedScale = 0;
    });
  }

  function currentPage() {
    var top = pagesEl.scrollTop + pagesEl.clientHeight / 3;
    for (var i = 0; i < views.length; i++) {
      var el = views[i].el;
      if (el.offsetTop + el.offsetHeight > top) return i + 1;
    }
    return views.length;
  }

  function goTo(n) {
    n = Math.max(1, Math.min(views.length, n | 0));
    views[n - 1].el.scrollIntoView({ block: "start" });
    pageInput.value = n;
  }

  function zoomBy(f) {
    fitWidth = false;
    scale = Math.max(0.25, Math.min(5, scale * f));
    layout();
  }

  function fit() {
    if (!views.length) return;
    fitWidth = true;
    scale = widthScale(views[0].page);
    layout();
  }

  function open(pdfjsLib) {
    pdfjsLib.GlobalWorkerOptions.workerSrc = LIB + "build/pdf.worker.min.mjs";
    return pdfjsLib.getDocument({
      url: address,
      withCredentials: false,
      // A document's content never becomes code. Releases since 4.2.67 no
      // longer compile anything; older ones honour this option, and the
      // page's policy forbids eval besides.
      isEvalSupported: false,
      enableXfa: false,
      cMapUrl: LIB + "cmaps/",
      standardFontDataUrl: LIB + "standard_fonts/",
      wasmUrl: LIB + "wasm/",
      iccUrl: LIB + "iccs/"
    }).promise;
  }

  ready.then(function (ok) {
    if (!ok) return null;
    return import(LIB + "build/pdf.min.mjs");
  }).then(function (lib) {
    if (!lib) return null;
    return open(lib).catch(function (err) {
      fail("The document could not be shown: " + (err && err.message ? err.message : err));
      return null;
    });
  }, function () {
    fail("The PDF library is not installed on this server.");
    return null;
  }).then(function (d) {
    if (!d) return null;
    doc = d;
    countEl.textContent = "of " + d.numPages;
    pageInput.max = d.numPages;
    var loads = [];
    for (var i = 1; i <= d.numPages; i++) loads.push(d.getPage(i));
    return Promise.all(loads);
  }).then(function (pages) {
    if (!pages) return;
    status.remove();
    observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (e) {
        var v = views[+e.target.getAttribute("data-index")];
        v.visible = e.isIntersecting;
        if (v.visible) render(v);
      });
    }, { root: pagesEl, rootMargin: "200px 0px" });
    pages.forEach(function (page, i) {
      var el = document.createElement("div");
      el.className = "page";
      el.setAttribute("data-index", i);
      pagesEl.appendChild(el);
      views.push({ el: el, page: page, number: i + 1, canvas: null, renderedScale: 0, task: null, visible: false });
      observer.observe(el);
    });
    fit();
    pagesEl.setAttribute("aria-busy", "false");
  }).catch(function (err) {
    fail("The document could not be shown: " + (err && err.message ? err.message : err));
  });

  document.getElementById("prev").addEventListener("click", function () { goTo(currentPage() - 1); });
  document.getElementById("next").addEventListener("click", function () { goTo(currentPage() + 1); });
  document.getElementById("zoom-in").addEventListener("click", function () { zoomBy(1.25); });
  document.getElementById("zoom-out").addEventListener("click", function () { zoomBy(0.8); });
  document.getElementById("fit").addEventListener("click", fit);
  pageInput.addEventListener("change", function () { goTo(+pageInput.value); });
  pagesEl.addEventListener("scroll", function () {
    if (document.activeElement !== pageInput) pageInput.value = currentPage();
  });
  window.addEventListener("resize", function () { if (fitWidth) fit(); });
  function key(k, shift) {
    if (k === "+" || k === "=") zoomBy(1.25);
    else if (k === "-") zoomBy(0.8);
    else if (k === "0") fit();
    else if (k === "n" || k === "PageDown" && shift) goTo(currentPage() + 1);
    else if (k === "p") goTo(currentPage() - 1);
    else return false;
    return true;
  }
  // The page around the frame (of this site only) forwards these keys, and
  // gets back its own while focus is in here.
  var PAGE_KEYS = { i: 1, I: 1, h: 1, s: 1, c: 1, q: 1, Q: 1, Escape: 1 };
  var framed = window.parent !== window;
  document.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey || e.target === pageInput) return;
    if (key(e.key, e.shiftKey)) e.preventDefault();
    else if (framed && PAGE_KEYS[e.key]) { window.parent.postMessage({ lvKey: e.key }, location.origin); e.preventDefault(); }
  });
  window.addEventListener("message", function (e) {
    if (e.origin === location.origin && e.source === window.parent && e.data && typeof e.data.lvKey === "string") key(e.data.lvKey, false);
  });
})();
