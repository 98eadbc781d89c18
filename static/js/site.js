// Every public page: the shared helper for JSON API calls (window.NB), the member menu's sign-out
// and the cookie notice.
(function () {
  "use strict";

  function csrfToken() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") : "";
  }

  var t = window.NBText.t;

  // POSTs form fields (URLSearchParams) with the page's CSRF token; resolves with the JSON
  // envelope.
  function post(url, params) {
    params.set("_csrf", csrfToken());
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: params.toString()
    }).then(function (res) { return res.json(); });
  }

  // Fills a form's captcha box with a new picture and key; every attempt uses a captcha up.
  function loadCaptcha(form) {
    var box = form.querySelector("[data-captcha]");
    if (!box) return;
    fetch("/api/v1/captcha/new", { credentials: "same-origin" })
      .then(function (res) { return res.json(); })
      .then(function (body) {
        if (!body.success || !body.data) return;
        box.querySelector("input[name=captcha_key]").value = body.data.key;
        box.querySelector("img").src = body.data.image;
        box.querySelector("input[name=captcha]").value = "";
      })
      .catch(function () {});
  }

  // Post bodies, comments, ads and the operator's footer markup are written by others: their
  // elements may carry the same attributes as the page's own controls, so the scripts look for
  // their elements only outside them.
  var FOREIGN = "[data-foreign-markup], .post-body, .ad-slot";

  function isForeign(el) {
    return !!(el && el.closest && el.closest(FOREIGN));
  }

  function ownAll(selector, root) {
    return Array.prototype.filter.call((root || document).querySelectorAll(selector), function (el) {
      return !isForeign(el);
    });
  }

  function own(selector, root) {
    return ownAll(selector, root)[0] || null;
  }

  // Installs each binding on its own: one that fails leaves the others working.
  function bindEach(bindings) {
    bindings.forEach(function (bind) {
      try {
        bind();
      } catch (err) {
        if (window.console) window.console.error(err);
      }
    });
  }

  window.NB = {
    csrfToken: csrfToken, t: t, said: window.NBText.said, post: post, loadCaptcha: loadCaptcha,
    own: own, ownAll: ownAll, isForeign: isForeign, bindEach: bindEach
  };

  var COOKIE = "nb_cookie_consent";

  function chosen() {
    return document.cookie.split(";").some(function (part) {
      return part.trim().indexOf(COOKIE + "=") === 0;
    });
  }

  function remember(choice) {
    var secure = location.protocol === "https:" ? "; Secure" : "";
    document.cookie =
      COOKIE + "=" + encodeURIComponent(choice) + "; Path=/; Max-Age=31536000; SameSite=Lax" + secure;
  }

  // The two answers the notice offers; nothing else is ever stored.
  var CHOICES = ["all", "necessary"];

  function setUpCookieNotice() {
    var notice = own("section[data-cookie-consent]");
    if (!notice || chosen()) return;
    notice.hidden = false;
    notice.addEventListener("click", function (event) {
      var button = event.target.closest("button[data-consent]");
      if (!button || !notice.contains(button) || isForeign(button)) return;
      var choice = button.getAttribute("data-consent");
      if (CHOICES.indexOf(choice) < 0) return;
      remember(choice);
      notice.hidden = true;
    });
  }

  function signOut(button) {
    button.disabled = true;
    var params = new URLSearchParams();
    params.set("kind", "user");
    post("/api/v1/logout", params)
      .then(function (body) {
        location.href = (body && body.data && body.data.redirect) || "/";
      })
      .catch(function () { button.disabled = false; });
  }

  // Open header menus close when the visitor clicks elsewhere or presses Escape.
  function closeMenus(except) {
    document.querySelectorAll(".site-header details[open]").forEach(function (menu) {
      if (menu !== except) menu.open = false;
    });
  }

  function bindSignOut() {
    var button = own(".site-header button[data-sign-out]");
    if (button) button.addEventListener("click", function () { signOut(button); });
  }

  function bindMenus() {
    document.addEventListener("click", function (event) {
      closeMenus(event.target.closest(".site-header details"));
    });
    document.addEventListener("keydown", function (event) {
      if (event.key === "Escape") closeMenus(null);
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    bindEach([setUpCookieNotice, bindSignOut, bindMenus]);
  });
})();
