// Sign-in, registration and password-reset forms: captcha loading, live availability checks
// and submission to the JSON API.
(function () {
  "use strict";

  // The page hands its first captcha over in the HTML; only a second form that shows the same
  // one loads its own.
  var handedOver = {};
  function firstCaptcha(form) {
    var key = form.querySelector("[data-captcha] input[name=captcha_key]");
    if (key && key.value && !handedOver[key.value]) {
      handedOver[key.value] = true;
      return;
    }
    NB.loadCaptcha(form);
  }

  function showMessage(form, text, failed) {
    var box = form.querySelector("[data-auth-message]");
    if (!box) return;
    box.textContent = NB.said(text);
    box.classList.toggle("error", !!failed);
  }

  function postForm(url, params) {
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: params.toString()
    }).then(function (res) { return res.json(); });
  }

  function formParams(form) {
    var params = new URLSearchParams();
    new FormData(form).forEach(function (value, name) {
      if (typeof value === "string") params.append(name, value);
    });
    return params;
  }

  // Where to go after a success, by form kind; null stays on the page.
  function afterSuccess(kind, body) {
    if (kind === "login") return (body.data && body.data.redirect) || "/";
    if (kind === "register") return "/";
    if (kind === "reset-confirm") return "/login";
    return null;
  }

  // What a success says on this page, by form kind; other outcomes show the server's message.
  var DONE_KEYS = { register: "js.register_done" };

  function answerText(kind, body) {
    var key = body.success && DONE_KEYS[kind];
    return (key && window.NB_I18N && window.NB_I18N[key]) || body.message;
  }

  function submit(form, event) {
    event.preventDefault();
    var kind = form.getAttribute("data-auth-form");
    var params = formParams(form);
    if (kind === "register" && params.get("password") !== params.get("password_confirm")) {
      showMessage(form, form.getAttribute("data-mismatch"), true);
      return;
    }
    var button = form.querySelector("button[type=submit]");
    button.disabled = true;
    postForm(form.getAttribute("action"), params)
      .then(function (body) {
        showMessage(form, answerText(kind, body), !body.success);
        if (!body.success) {
          NB.loadCaptcha(form);  // a captcha is used up by every attempt
          return;
        }
        var target = afterSuccess(kind, body);
        if (target) {
          setTimeout(function () { location.href = target; }, 600);
        } else {
          form.reset();
          NB.loadCaptcha(form);
        }
      })
      .catch(function () { showMessage(form, "", true); })
      .then(function () { button.disabled = false; });
  }

  function watchAvailability(form) {
    form.querySelectorAll("[data-check]").forEach(function (input) {
      input.addEventListener("change", function () {
        var field = input.getAttribute("data-check");
        var hint = form.querySelector('[data-check-result="' + field + '"]');
        if (!hint || !input.value.trim()) return;
        var params = new URLSearchParams();
        params.set("field", field);
        params.set("value", input.value);
        postForm("/api/v1/register/check", params)
          .then(function (body) {
            hint.textContent = NB.said(body.message);
            hint.classList.toggle("error", !(body.data && body.data.available));
          })
          .catch(function () {});
      });
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    document.querySelectorAll("[data-auth-form]").forEach(function (form) {
      firstCaptcha(form);
      form.addEventListener("submit", function (event) { submit(form, event); });
      var refresh = form.querySelector("[data-captcha-refresh]");
      if (refresh) refresh.addEventListener("click", function () { NB.loadCaptcha(form); });
      if (form.getAttribute("data-auth-form") === "register") watchAvailability(form);
    });
  });
})();
