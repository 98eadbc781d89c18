// The storage settings page: the connection-test buttons send the form as it stands with
// action=test and the driver to test; the answer is shown in the console's message line.
(function () {
  "use strict";

  function csrfToken() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") : "";
  }

  function showMessage(text, failed) {
    var box = document.querySelector("[data-admin-message]");
    if (!box) return;
    box.textContent = text || "";
    box.classList.toggle("error", !!failed);
    box.scrollIntoView({ block: "nearest" });
  }

  function formParams(form) {
    var params = new URLSearchParams();
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name || el.disabled) return;
      if (el.type === "checkbox") params.set(el.name, el.checked ? "1" : "0");
      else if (el.type !== "submit" && el.type !== "button") params.set(el.name, el.value);
    });
    return params;
  }

  document.querySelectorAll("form[data-storage-form] [data-storage-test]").forEach(function (button) {
    button.addEventListener("click", function () {
      var form = button.form;
      var params = formParams(form);
      params.set("action", "test");
      params.set("test_driver", button.getAttribute("data-storage-test"));
      button.disabled = true;
      fetch(form.getAttribute("action"), {
        method: "POST",
        credentials: "same-origin",
        headers: {
          "Content-Type": "application/x-www-form-urlencoded",
          "X-CSRF-Token": csrfToken()
        },
        body: params.toString()
      })
        .then(function (res) { return res.json(); })
        .then(function (body) { showMessage(body.message, !body.success); })
        .catch(function () { showMessage((window.NB_I18N || {})["js.admin_failed"] || "", true); })
        .then(function () { button.disabled = false; });
    });
  });
})();
