// The storage settings page: the connection-test buttons send the form as it stands with
// action=test and the driver to test; the answer is shown in the console's message line.
(function () {
  "use strict";

  var admin = window.NBAdmin;

  document.querySelectorAll("form[data-storage-form] [data-storage-test]").forEach(function (button) {
    button.addEventListener("click", function () {
      var form = button.form;
      var params = admin.formParams(form);
      params.set("action", "test");
      params.set("test_driver", button.getAttribute("data-storage-test"));
      button.disabled = true;
      admin.send(form.getAttribute("action"), params)
        .then(function (body) { admin.showMessage(body.message, !body.success); })
        .catch(function () { admin.showMessage(admin.t("js.admin_failed"), true); })
        .then(function () { button.disabled = false; });
    });
  });
})();
