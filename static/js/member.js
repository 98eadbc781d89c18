// Member centre: forms and one-click actions sent to the JSON API with the page's CSRF token
// (window.NB.post of site.js).
// data-then on a form or button says where to go after a success ("reload" reloads the page);
// buttons without it reload the page, forms without it stay.
(function () {
  "use strict";

  var t = window.NB.t;

  function showMessage(text, failed) {
    var box = window.NB.own("[data-member-message]");
    if (!box) return;
    box.textContent = window.NB.said(text);
    box.classList.toggle("error", !!failed);
  }

  var send = window.NB.post;

  function goOn(target) {
    if (!target) return;
    setTimeout(function () {
      if (target === "reload") location.reload();
      else location.href = target;
    }, 500);
  }

  function formParams(form, submitter) {
    var params = new URLSearchParams();
    new FormData(form).forEach(function (value, name) {
      if (typeof value === "string") params.append(name, value);
    });
    form.querySelectorAll("input[type=checkbox][data-unchecked]").forEach(function (box) {
      if (!box.checked) params.set(box.name, box.getAttribute("data-unchecked"));
    });
    if (submitter && submitter.name) params.set(submitter.name, submitter.value);
    return params;
  }

  function submitForm(form, event) {
    event.preventDefault();
    var params = formParams(form, event.submitter);
    var mismatch = form.getAttribute("data-mismatch");
    if (mismatch && params.get("password") !== params.get("password_confirm")) {
      showMessage(mismatch, true);
      return;
    }
    var buttons = form.querySelectorAll("button");
    buttons.forEach(function (b) { b.disabled = true; });
    send(form.getAttribute("action"), params)
      .then(function (body) {
        showMessage(body.message, !body.success);
        if (body.success) goOn(form.getAttribute("data-then"));
      })
      .catch(function () { showMessage(t("js.member_failed"), true); })
      .then(function () { buttons.forEach(function (b) { b.disabled = false; }); });
  }

  function runAction(button) {
    var question = button.getAttribute("data-confirm");
    if (question && !window.confirm(question)) return;
    button.disabled = true;
    var params = new URLSearchParams(button.getAttribute("data-fields") || "");
    send(button.getAttribute("data-member-action"), params)
      .then(function (body) {
        showMessage(body.message, !body.success);
        if (body.success) goOn(button.getAttribute("data-then") || "reload");
      })
      .catch(function () { showMessage(t("js.member_failed"), true); })
      .then(function () { button.disabled = false; });
  }

  document.addEventListener("DOMContentLoaded", function () {
    window.NB.ownAll("form[data-member-form]").forEach(function (form) {
      form.addEventListener("submit", function (event) { submitForm(form, event); });
    });
    window.NB.ownAll("button[data-member-action]").forEach(function (button) {
      button.addEventListener("click", function () { runAction(button); });
    });
  });
})();
