// The cookie notice: shown until the visitor picks an option, which is remembered for a year.
(function () {
  "use strict";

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

  document.addEventListener("DOMContentLoaded", function () {
    var notice = document.querySelector("[data-cookie-consent]");
    if (!notice || chosen()) return;
    notice.hidden = false;
    notice.addEventListener("click", function (event) {
      var button = event.target.closest("[data-consent]");
      if (!button) return;
      remember(button.getAttribute("data-consent"));
      notice.hidden = true;
    });
  });
})();
