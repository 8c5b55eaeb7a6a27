// The text and code view of the file viewer: the start of the file (a fixed
// number of bytes, fetched by range), highlighted by language with numbered
// lines whose links select a line or a range (#L10, #L10-L20), line wrapping,
// a raw view, copying, and Markdown shown rendered and sanitised.
(function () {
  "use strict";
  var LV = window.LV = window.LV || {};
  var LIB = "/res/lib/node_modules/";
  var HLJS = LIB + "@highlightjs/cdn-assets/";
  var WRAP_KEY = "lv_wrap";

  // File name extensions and media types to the highlighter's language names.
  // Languages outside its common bundle are loaded on demand (EXTRA).
  var BY_EXT = {
    py: "python", pyw: "python", js: "javascript", mjs: "javascript", cjs: "javascript", jsx: "javascript",
    ts: "typescript", tsx: "typescript", c: "c", h: "c", cc: "cpp", cpp: "cpp", cxx: "cpp", hpp: "cpp", hh: "cpp",
    cs: "csharp", go: "go", rs: "rust", java: "java", kt: "kotlin", kts: "kotlin", rb: "ruby", php: "php",
    pl: "perl", pm: "perl", lua: "lua", r: "r", swift: "swift", m: "objectivec", vb: "vbnet",
    sh: "bash", bash: "bash", zsh: "bash", sql: "sql", css: "css", scss: "scss", less: "less",
    html: "xml", htm: "xml", xhtml: "xml", xml: "xml", svg: "xml", json: "json", yaml: "yaml", yml: "yaml",
    toml: "ini", ini: "ini", cfg: "ini", conf: "ini", md: "markdown", markdown: "markdown",
    diff: "diff", patch: "diff", mk: "makefile", graphql: "graphql", wat: "wasm",
    dockerfile: "dockerfile", cmake: "cmake", hs: "haskell", ex: "elixir", exs: "elixir", erl: "erlang",
    scala: "scala", clj: "clojure", dart: "dart", ps1: "powershell", tex: "latex", vim: "vim", nginx: "nginx"
  };
  var BY_NAME = { makefile: "makefile", gnumakefile: "makefile", dockerfile: "dockerfile", "cmakelists.txt": "cmake" };
  var BY_TYPE = {
    "text/x-python": "python", "text/javascript": "javascript", "application/javascript": "javascript",
    "application/json": "json", "text/x-c": "c", "text/x-c++": "cpp", "text/css": "css", "text/html": "xml",
    "text/xml": "xml", "application/xml": "xml", "text/markdown": "markdown", "text/x-shellscript": "bash",
    "application/x-sh": "bash", "application/x-shellscript": "bash", "application/toml": "ini",
    "application/x-toml": "ini", "application/yaml": "yaml", "application/x-yaml": "yaml", "text/yaml": "yaml",
    "application/sql": "sql", "text/x-httpd-php": "php", "application/x-httpd-php": "php", "text/x-java": "java",
    "text/x-go": "go", "text/x-rust": "rust", "text/x-diff": "diff"
  };
  var EXTRA = { dockerfile: 1, cmake: 1, haskell: 1, elixir: 1, erlang: 1, scala: 1, clojure: 1, dart: 1,
    powershell: 1, latex: 1, vim: 1, nginx: 1 };
  var LABEL = { xml: "HTML/XML", ini: "INI/TOML", cpp: "C++", csharp: "C#", objectivec: "Objective-C",
    javascript: "JavaScript", typescript: "TypeScript", plaintext: "Plain text", vbnet: "VB.NET",
    graphql: "GraphQL", php: "PHP", sql: "SQL", css: "CSS", scss: "SCSS", json: "JSON", yaml: "YAML" };

  // The language for a file: by its whole name, then its extension, then its
  // media type; plain text when none says.
  LV.languageFor = function (name, mime) {
    var base = String(name || "").split("/").pop().toLowerCase();
    if (BY_NAME[base]) return BY_NAME[base];
    var dot = base.lastIndexOf(".");
    if (dot >= 0 && BY_EXT[base.slice(dot + 1)]) return BY_EXT[base.slice(dot + 1)];
    var t = String(mime || "").split(";")[0].trim().toLowerCase();
    if (BY_TYPE[t]) return BY_TYPE[t];
    if (/\+xml$/.test(t)) return "xml";
    if (/\+json$/.test(t)) return "json";
    return "plaintext";
  };
  function label(lang) { return LABEL[lang] || lang.charAt(0).toUpperCase() + lang.slice(1); }

  // Plain text has nothing to highlight: the highlighter is not loaded for it.
  function highlighter(lang) {
    if (lang === "plaintext") return Promise.resolve();
    return LV.loadScript(HLJS + "highlight.min.js").then(function () {
      if (lang === "plaintext" || window.hljs.getLanguage(lang) || !EXTRA[lang]) return;
      return LV.loadScript(HLJS + "languages/" + lang + ".min.js");
    });
  }

  // Cuts the highlighter's HTML (spans around escaped text) into one piece
  // per line, closing the open spans at each line end and opening them again
  // on the next line, so every line stands on its own.
  LV.splitHighlighted = function (html) {
    var lines = [], open = [], cur = "";
    var re = /(<span[^>]*>)|(<\/span>)|([^<]+)/g, m;
    while ((m = re.exec(html)) !== null) {
      if (m[1]) { open.push(m[1]); cur += m[1]; }
      else if (m[2]) { open.pop(); cur += m[2]; }
      else {
        var parts = m[3].split("\n");
        for (var i = 0; i < parts.length; i++) {
          if (i > 0) {
            lines.push(cur + "</span>".repeat(open.length));
            cur = open.join("");
          }
          cur += parts[i];
        }
      }
    }
    lines.push(cur + "</span>".repeat(open.length));
    return lines;
  };

  function escapeText(s) {
    return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function toggle(text, pressed) {
    var b = el("button", "button small", text);
    b.type = "button";
    b.setAttribute("aria-pressed", pressed ? "true" : "false");
    return b;
  }

  // "#L10" or "#L10-L20" (either order) to [first, last]; null otherwise.
  LV.parseLineHash = function (hash) {
    var m = /^#L(\d+)(?:-L?(\d+))?$/.exec(hash || "");
    if (!m) return null;
    var a = Number(m[1]), b = m[2] ? Number(m[2]) : a;
    if (a < 1 || b < 1) return null;
    return a <= b ? [a, b] : [b, a];
  };

  function fetchStart(url, limit) {
    return fetch(url, { headers: { Range: "bytes=0-" + (limit - 1) } }).then(function (r) {
      if (r.status !== 200 && r.status !== 206) throw new Error("status " + r.status);
      var total = null;
      var range = r.headers.get("Content-Range");
      var m = range && /\/(\d+)$/.exec(range);
      if (m) total = Number(m[1]);
      else if (r.status === 200 && r.headers.get("Content-Length")) total = Number(r.headers.get("Content-Length"));
      return r.arrayBuffer().then(function (buf) {
        var bytes = new Uint8Array(buf).subarray(0, limit);
        // stream: true holds back a character cut in half at the limit.
        var text = new TextDecoder("utf-8").decode(bytes, { stream: true });
        return { text: text, shown: bytes.length, total: total, cut: buf.byteLength > limit };
      });
    });
  }

  // Markdown to sanitised HTML in a fragment. What the file writes must stay
  // inside its box and must not pass for the site: no style, no class but a
  // code block's language (the site's own classes position things), no form
  // but a task list's disabled check boxes. Links keep only safe schemes,
  // others become their text; images come only from absolute https: or
  // data:image addresses, never from an address relative to our pages, and
  // always have an alt. All of it is decided in the sanitiser's inert
  // document, before anything reaches this page, where an image would load.
  var LINK_SCHEMES = /^(https?|mailto):$/;
  function safeLink(href) {
    if (/^#/.test(href)) return true;
    try { return LINK_SCHEMES.test(new URL(href, location.href).protocol); } catch (e) { return false; }
  }
  function safeImage(src) {
    if (/^data:image\/(png|gif|jpe?g|webp|avif);/i.test(src)) return true;
    try { return new URL(src).protocol === "https:"; } catch (e) { return false; }  // absolute only
  }
  function asText(node, text) {
    var doc = node.ownerDocument;
    var span = doc.createElement("span");
    if (text !== undefined) span.textContent = text;
    else while (node.firstChild) span.appendChild(node.firstChild);
    node.replaceWith(span);
  }
  function cleanMarkdownNode(node) {
    if (node.nodeType !== 1) return;
    var tag = node.tagName.toLowerCase();
    node.removeAttribute("style");
    var cls = node.getAttribute("class");
    if (cls !== null) {
      var lang = tag === "code" && /(?:^|\s)(language-[\w+-]+)/.exec(cls);
      if (lang) node.setAttribute("class", lang[1]); else node.removeAttribute("class");
    }
    if (tag === "input") {
      if ((node.getAttribute("type") || "").toLowerCase() !== "checkbox") { node.remove(); return; }
      var done = node.hasAttribute("checked");
      node.setAttribute("disabled", "");
      node.setAttribute("aria-label", done ? "Done" : "Not done");
      if (node.parentNode && node.parentNode.tagName === "LI") node.parentNode.setAttribute("class", "task");
    } else if (tag === "a") {
      var href = node.getAttribute("href");
      if (href === null || !safeLink(href.trim())) asText(node);
    } else if (tag === "img") {
      var src = (node.getAttribute("src") || "").trim();
      var alt = node.getAttribute("alt");
      if (!safeImage(src)) { asText(node, alt ? "[" + alt + "]" : "[image]"); return; }
      node.removeAttribute("srcset");
      if (!alt) node.setAttribute("alt", "Image from the file");
      node.setAttribute("loading", "lazy");
      node.setAttribute("referrerpolicy", "no-referrer");
    }
  }
  // Parsing an element with an event-handler attribute, even in the
  // sanitiser's inert document, makes the browser report a breach of the
  // page's script policy. Such attributes are renamed in the markup first
  // (to data- attributes, which the sanitiser then drops). Text outside tags
  // is escaped by the Markdown renderer, so every "<" starts a tag; a tag
  // is read as the HTML parser reads it, quoted values whole.
  var TAG = /<[a-zA-Z][^>"']*(?:(?:"[^"]*"|'[^']*')[^>"']*)*>?/g;
  var HANDLER = /([\s"'\/])(on[\w-]*)(?=[\s\/>=]|$)/gi;
  LV.disarmHandlers = function (html) {
    return html.replace(TAG, function (tag) { return tag.replace(HANDLER, "$1data-lv-$2"); });
  };

  function renderMarkdown(text) {
    var html = LV.disarmHandlers(window.marked.parse(text, { gfm: true, async: false }));
    window.DOMPurify.addHook("afterSanitizeAttributes", cleanMarkdownNode);
    var frag;
    try {
      frag = window.DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, RETURN_DOM_FRAGMENT: true, ALLOW_DATA_ATTR: false,
        FORBID_TAGS: ["style", "link", "form", "button", "textarea", "select", "option", "label", "fieldset",
          "dialog", "details", "iframe", "frame", "object", "embed", "video", "audio", "source", "picture", "base"],
        FORBID_ATTR: ["style", "srcset", "target", "form", "formaction", "tabindex", "accesskey", "autofocus", "popover"] });
    } finally {
      window.DOMPurify.removeHook("afterSanitizeAttributes");
    }
    frag.querySelectorAll("a[href]").forEach(function (a) {
      var url;
      try { url = new URL(a.getAttribute("href"), location.href); } catch (e) { return; }
      if (url.origin !== location.origin) a.rel = "noopener noreferrer nofollow";
    });
    if (window.hljs) {
      frag.querySelectorAll("pre code[class*='language-']").forEach(function (c) {
        var m = /language-([\w+-]+)/.exec(c.className);
        if (m && window.hljs.getLanguage(m[1])) {
          c.innerHTML = window.hljs.highlight(c.textContent, { language: m[1], ignoreIllegals: true }).value;
          c.classList.add("hljs");
        }
      });
    }
    // Heading ids from the file must not clash with the page's own.
    frag.querySelectorAll("[id]").forEach(function (e) { e.id = "md-" + e.id; });
    frag.querySelectorAll("a[href^='#']").forEach(function (a) {
      if (a.getAttribute("href").length > 1) a.setAttribute("href", "#md-" + a.getAttribute("href").slice(1));
    });
    return frag;
  }

  // Shows a text file in box. opts: url (the file's address), name, mime,
  // size (the size the page was told, used when the answer does not say),
  // limit (bytes shown), text (the text itself, instead of fetching it).
  LV.textView = function (box, opts) {
    var lang = LV.languageFor(opts.name, opts.mime);
    var markdown = lang === "markdown";
    box.textContent = "";
    var holder = el("div", "text-container");
    var note = el("p", "loading", "Loading the text…");
    holder.appendChild(note);
    box.appendChild(holder);

    var got = opts.text !== undefined ?
      Promise.resolve({ text: opts.text, shown: opts.text.length, total: opts.text.length, cut: false }) :
      fetchStart(opts.url, opts.limit);
    var libs = highlighter(lang).then(function () {
      if (markdown) return Promise.all([LV.loadScript(LIB + "marked/lib/marked.umd.js"),
        LV.loadScript(LIB + "dompurify/dist/purify.min.js")]);
    });
    return Promise.all([got, libs.catch(function () { return "no-libs"; })]).then(function (r) {
      build(holder, r[0], lang, markdown && r[1] !== "no-libs", opts, r[1] === "no-libs");
    }).catch(function (err) {
      note.className = "error-text";
      note.textContent = "The text could not be loaded (" + err.message + ").";
    });
  };

  function build(box, res, lang, markdown, opts, plain) {
    var text = res.text;
    box.textContent = "";
    var view = el("div", "code-view");
    var bar = el("div", "code-bar");
    bar.setAttribute("role", "group");
    bar.setAttribute("aria-label", "Text view");
    var lines = text.split("\n");
    if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
    var total = res.total !== null ? res.total : Number(opts.size);
    var cutShort = res.cut || total > res.shown;
    // Cut at the byte limit, the last line shown is usually cut too.
    var lastCut = cutShort && !/\n$/.test(text);
    var info = el("span", "code-info", label(lang) + " · " + (cutShort ? "the first " : "") + lines.length +
      (lines.length === 1 ? " line" : " lines") + (cutShort ? " of " + LV.formatBytes(total) : ""));
    bar.appendChild(info);

    var modes = el("span", "code-modes");
    modes.setAttribute("role", "group");
    modes.setAttribute("aria-label", "Show");
    var btnRendered = markdown ? toggle("Rendered", true) : null;
    var btnCode = toggle(markdown ? "Source" : lang === "plaintext" ? "Text" : "Code", !markdown);
    var btnRaw = toggle("Raw", false);
    if (btnRendered) modes.appendChild(btnRendered);
    modes.append(btnCode, btnRaw);
    // Prose reads best wrapped and code unwrapped, until the visitor chooses.
    var wrapOn = lang === "plaintext";
    try {
      var chosen = localStorage.getItem(WRAP_KEY);
      if (chosen !== null) wrapOn = chosen === "1";
    } catch (e) { /* storage off */ }
    var btnWrap = toggle("Wrap lines", wrapOn);
    var btnCopy = el("button", "button small", res.cut || (res.total !== null && res.total > res.shown) ? "Copy the text shown" : "Copy all");
    btnCopy.type = "button";
    var status = el("span", "visually-hidden");
    status.setAttribute("role", "status");
    bar.append(modes, btnWrap, btnCopy, status);
    view.appendChild(bar);

    if (cutShort) {
      var more = el("p", "text-notice");
      more.setAttribute("role", "note");
      more.append("This shows the first " + LV.formatBytes(res.shown) + " of " + LV.formatBytes(total) + ". ");
      if (opts.url) {
        var whole = el("a", null, "Open the whole file");
        whole.href = opts.url;
        more.appendChild(whole);
        more.append(" or download it to read all of it.");
      } else {
        more.append("Download the file to read all of it.");
      }
      view.appendChild(more);
    }

    // The highlighted lines.
    var code = el("div", "code-scroll");
    code.setAttribute("tabindex", "0");
    code.setAttribute("role", "region");
    code.setAttribute("aria-label", "Text of the file, with line numbers");
    var pieces;
    if (!plain && lang !== "plaintext" && window.hljs && window.hljs.getLanguage(lang)) {
      pieces = LV.splitHighlighted(window.hljs.highlight(lines.join("\n"), { language: lang, ignoreIllegals: true }).value);
    } else {
      pieces = lines.map(escapeText);
    }
    var html = "";
    for (var i = 0; i < pieces.length; i++) {
      var n = i + 1;
      var mark = lastCut && n === pieces.length ? '<span class="cut-mark" title="The line goes on in the file">… (cut)</span>' : "";
      html += '<div class="line" id="L' + n + '"><a class="ln" href="#L' + n + '" tabindex="-1" aria-hidden="true">' + n +
        '</a><span class="lc">' + pieces[i] + mark + "</span></div>";
    }
    var table = el("div", "code-lines hljs lang-" + lang);
    table.innerHTML = html;  // the highlighter's output: its text is escaped
    code.appendChild(table);
    view.appendChild(code);

    // The raw text, byte for byte as decoded.
    var raw = el("pre", "text-preview raw-view");
    raw.setAttribute("tabindex", "0");
    raw.setAttribute("aria-label", "Raw text of the file");
    raw.textContent = text;
    raw.hidden = true;
    view.appendChild(raw);

    var rendered = null;
    if (markdown) {
      rendered = el("div", "markdown-body");
      rendered.setAttribute("role", "region");
      rendered.setAttribute("aria-label", "The file rendered as Markdown");
      rendered.appendChild(renderMarkdown(text));
      view.appendChild(rendered);
      code.hidden = true;
    }
    box.appendChild(view);

    function show(which) {
      if (rendered) rendered.hidden = which !== "rendered";
      code.hidden = which !== "code";
      raw.hidden = which !== "raw";
      if (btnRendered) btnRendered.setAttribute("aria-pressed", String(which === "rendered"));
      btnCode.setAttribute("aria-pressed", String(which === "code"));
      btnRaw.setAttribute("aria-pressed", String(which === "raw"));
      btnWrap.hidden = which === "rendered";
    }
    if (btnRendered) btnRendered.addEventListener("click", function () { show("rendered"); });
    btnCode.addEventListener("click", function () { show("code"); });
    btnRaw.addEventListener("click", function () { show("raw"); });

    function setWrap(on) {
      view.classList.toggle("wrap", on);
      btnWrap.setAttribute("aria-pressed", String(on));
      try { localStorage.setItem(WRAP_KEY, on ? "1" : "0"); } catch (e) { /* storage off */ }
    }
    view.classList.toggle("wrap", wrapOn);
    btnWrap.setAttribute("aria-pressed", String(wrapOn));
    btnWrap.addEventListener("click", function () { setWrap(btnWrap.getAttribute("aria-pressed") !== "true"); });

    btnCopy.addEventListener("click", function () {
      LV.copy(text).then(function (ok) {
        status.textContent = ok ? "Text copied" : "Copying failed";
        var was = btnCopy.textContent;
        btnCopy.textContent = ok ? "Copied" : "Copy failed";
        setTimeout(function () { btnCopy.textContent = was; }, 2000);
      });
    });

    // Line selection, kept in the address's fragment.
    var anchor = null;
    function select(range, scroll) {
      table.querySelectorAll(".line.selected").forEach(function (l) { l.classList.remove("selected"); });
      if (!range) return;
      var last = Math.min(range[1], pieces.length);
      for (var k = range[0]; k <= last; k++) document.getElementById("L" + k).classList.add("selected");
      var first = document.getElementById("L" + range[0]);
      if (!first) return;
      if (code.hidden) show("code");
      if (scroll) first.scrollIntoView({ block: "center" });
    }
    table.addEventListener("click", function (e) {
      var a = e.target.closest && e.target.closest("a.ln");
      if (!a) return;
      e.preventDefault();
      var n = Number(a.textContent);
      var range = e.shiftKey && anchor ? [Math.min(anchor, n), Math.max(anchor, n)] : [n, n];
      if (!e.shiftKey) anchor = n;
      var hash = range[0] === range[1] ? "#L" + range[0] : "#L" + range[0] + "-L" + range[1];
      history.replaceState(null, "", hash);
      select(range, false);
    });
    window.addEventListener("hashchange", function () { select(LV.parseLineHash(location.hash), true); });
    show(markdown ? "rendered" : "code");
    var initial = LV.parseLineHash(location.hash);
    if (initial) { anchor = initial[0]; select(initial, true); }
  }
})();
