// The appearance screen: picking a theme fills in its own colours, colour fields and pickers
// follow each other, the preview shows the colours before they are saved, and the reset button
// sends the form with op "reset" (the server then stores the theme's own colours).
(function () {
  "use strict";

  var HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

  // "#AbC" -> "#aabbcc"; "" when the text is not a colour.
  function normalize(text) {
    var value = (text || "").trim().toLowerCase();
    if (!HEX.test(value)) return "";
    if (value.length === 4) {
      value = "#" + value[1] + value[1] + value[2] + value[2] + value[3] + value[3];
    }
    return value;
  }

  function bind(form) {
    var preview = document.querySelector("[data-theme-preview]");
    var defaults = window.NB_THEME_DEFAULTS || {};

    function field(name) { return form.querySelector('[data-theme-color="' + name + '"]'); }
    function picker(name) { return form.querySelector('[data-theme-picker="' + name + '"]'); }

    function showPreview() {
      if (!preview) return;
      ["ink", "accent", "bg"].forEach(function (name) {
        var color = normalize(field(name).value);
        if (color) preview.style.setProperty("--" + name, color);
      });
    }

    function setColor(name, value) {
      var color = normalize(value);
      field(name).value = value;
      if (color) picker(name).value = color;
    }

    ["ink", "accent", "bg"].forEach(function (name) {
      field(name).addEventListener("input", function () {
        var color = normalize(field(name).value);
        if (color) picker(name).value = color;
        showPreview();
      });
      picker(name).addEventListener("input", function () {
        field(name).value = picker(name).value;
        showPreview();
      });
    });

    form.querySelectorAll('input[name="ui_theme"]').forEach(function (radio) {
      radio.addEventListener("change", function () {
        var colors = defaults[radio.value];
        if (!colors) return;
        setColor("ink", colors.ink);
        setColor("accent", colors.accent);
        setColor("bg", colors.bg);
        showPreview();
      });
    });

    var reset = form.querySelector("[data-theme-reset]");
    var op = form.querySelector('input[name="op"]');
    if (reset && op) {
      reset.addEventListener("click", function () {
        var saved = form.getAttribute("data-done");
        op.value = "reset";
        form.setAttribute("data-done", form.getAttribute("data-done-reset") || "");
        form.requestSubmit();
        form.setAttribute("data-done", saved || "");
        op.value = "";
      });
    }
  }

  document.addEventListener("DOMContentLoaded", function () {
    var form = document.querySelector("[data-appearance-form]");
    if (form) bind(form);
  });
})();
