// The appearance page's logo and favicon forms: each logo surface shows the fields of its kind
// and a live preview; a chosen image is uploaded at once and its address put in the form, which
// the save button then stores. The favicon is uploaded or cleared on its own.
(function () {
  "use strict";

  var admin = window.NBAdmin;
  var HEX = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i;

  // "0af" or "#00AAFF" -> "#00aaff"; "" when the text is not a colour.
  function color(text) {
    var m = HEX.exec((text || "").trim());
    if (!m) return "";
    var hex = m[1].toLowerCase();
    if (hex.length === 3) hex = hex[0] + hex[0] + hex[1] + hex[1] + hex[2] + hex[2];
    return "#" + hex;
  }

  function clamp(text, low, high, fallback) {
    var n = parseInt(text, 10);
    if (isNaN(n) || n <= 0) return fallback;
    return Math.min(high, Math.max(low, n));
  }

  function postFile(url, field, file, extra) {
    var body = new FormData();
    body.append(field, file);
    Object.keys(extra || {}).forEach(function (key) { body.append(key, extra[key]); });
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "X-CSRF-Token": admin.csrfToken() },
      body: body
    }).then(function (res) { return res.json(); });
  }

  function bindSurface(box) {
    var prefix = box.getAttribute("data-logo-surface") === "user" ? "user_" : "";
    var surface = prefix ? "user" : "site";
    function one(selector) { return box.querySelector(selector); }
    function field(name) { return one('[data-logo-field="' + name + '"]'); }
    var image = one("[data-logo-image]");
    var text = one("[data-logo-text]");
    var preview = one("[data-logo-preview]");

    function kind() {
      var checked = one('input[name="' + prefix + 'logo_type"]:checked');
      return checked && checked.value === "image" ? "image" : "text";
    }

    function show() {
      var k = kind();
      box.querySelectorAll("[data-logo-kind]").forEach(function (part) {
        part.hidden = part.getAttribute("data-logo-kind") !== k;
      });
      var img = preview.querySelector("img");
      var icon = preview.querySelector(".logo-icon");
      var label = preview.querySelector(".logo-text");
      var address = image.value.trim();
      img.hidden = k !== "image" || !address;
      if (!img.hidden && img.getAttribute("src") !== address) img.setAttribute("src", address);
      var iconClass = field("icon").value.trim();
      icon.hidden = k === "image" || !iconClass;
      var size = clamp(field("icon_size").value, 16, 48, 28) + "px";
      icon.style.width = size;
      icon.style.height = size;
      icon.style.background = color(field("icon_color").value) || "#002fa7";
      icon.classList.toggle("logo-circle", field("shape").value === "circle");
      label.hidden = k === "image" && !img.hidden;
      label.textContent = text.value.trim() || text.getAttribute("placeholder") || "";
      preview.style.fontSize = clamp(field("font_size").value, 12, 36, 16) + "px";
      preview.style.color = color(field("text_color").value);
    }

    box.querySelectorAll("[data-logo-picker]").forEach(function (picker) {
      var target = field(picker.getAttribute("data-logo-picker"));
      picker.addEventListener("input", function () { target.value = picker.value; show(); });
      target.addEventListener("input", function () {
        var c = color(target.value);
        if (c) picker.value = c;
      });
    });
    box.addEventListener("input", show);
    box.addEventListener("change", show);

    one("[data-logo-file]").addEventListener("change", function (event) {
      var file = event.target.files[0];
      if (!file) return;
      postFile("/api/v1/admin/logo-upload", "logo", file, { surface: surface })
        .then(function (body) {
          admin.showMessage(body.message, !body.success);
          if (!body.success) return;
          image.value = body.data.url;
          one('input[name="' + prefix + 'logo_type"][value="image"]').checked = true;
          show();
          // The same address may now hold another file: make the preview fetch it again.
          preview.querySelector("img").setAttribute("src", body.data.url + "?v=" + Date.now());
        })
        .catch(function () { admin.showMessage(admin.t("js.admin_failed"), true); });
    });

    show();
    return function fillValue() {
      one("[data-logo-value]").value = kind() === "image" ? image.value.trim() : text.value.trim();
    };
  }

  function bindLogoForm(form) {
    var fillers = Array.prototype.map.call(form.querySelectorAll("[data-logo-surface]"), bindSurface);
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      fillers.forEach(function (fill) { fill(); });
      var button = form.querySelector("button[type=submit]");
      button.disabled = true;
      admin.send(form.getAttribute("action"), admin.formParams(form))
        .then(function (body) {
          admin.showMessage(body.message, !body.success);
          if (body.success) setTimeout(function () { location.reload(); }, 600);
        })
        .catch(function () { admin.showMessage(admin.t("js.admin_failed"), true); })
        .then(function () { button.disabled = false; });
    });
  }

  function bindFaviconForm(form) {
    var preview = form.querySelector("[data-favicon-preview]");
    var state = form.querySelector("[data-favicon-state]");
    var clear = form.querySelector("[data-favicon-clear]");

    function showState(body) {
      admin.showMessage(body.message, !body.success);
      if (!body.success) return;
      preview.setAttribute("src", body.data.href);
      state.textContent = admin.t(body.data.custom ? "js.admin_favicon_custom" : "js.admin_favicon_default");
      clear.hidden = !body.data.custom;
      var link = document.querySelector('link[rel="icon"]');
      if (link) { link.setAttribute("href", body.data.href); link.setAttribute("type", body.data.type); }
    }
    function failed() { admin.showMessage(admin.t("js.admin_failed"), true); }

    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var file = form.querySelector("[data-favicon-file]").files[0];
      if (!file) return admin.showMessage(admin.t("js.admin_favicon_choose"), true);
      postFile("/api/v1/admin/favicon", "favicon_file", file).then(showState).catch(failed);
    });
    clear.addEventListener("click", function () {
      if (!window.confirm(admin.t("js.admin_confirm") || "?")) return;
      admin.send("/api/v1/admin/favicon/clear", new URLSearchParams()).then(showState).catch(failed);
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var logo = document.querySelector("[data-logo-form]");
    if (logo) bindLogoForm(logo);
    var favicon = document.querySelector("[data-favicon-form]");
    if (favicon) bindFaviconForm(favicon);
  });
})();
