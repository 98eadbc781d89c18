// A member's profile seen by another member: block or unblock them. The page reloads so that
// the profile shows the new state.
(function () {
  "use strict";

  var t = window.NB.t;

  function toggle(button) {
    var blocked = button.getAttribute("data-on") === "1";
    if (!blocked && !window.confirm(t("js.block_confirm"))) return;
    var params = new URLSearchParams();
    params.set("user_id", button.getAttribute("data-user-id"));
    if (blocked) params.set("op", "off");
    var message = window.NB.own("[data-block-message]", button.parentNode);
    button.disabled = true;
    window.NB.post("/api/v1/block", params).then(function (answer) {
      if (!answer || !answer.success) throw new Error(window.NB.said(answer && answer.message) || t("js.thread_failed"));
      location.reload();
    }).catch(function (err) {
      button.disabled = false;
      if (message) message.textContent = err.message || t("js.thread_failed");
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var button = window.NB.own("button[data-block-toggle]");
    if (button) button.addEventListener("click", function () { toggle(button); });
  });
})();
