// Uploads one file to the attachment API in the protocol that /api/v1/attach/config names:
// "whole" sends the file in one form; "multipart" declares it (init), sends its chunks to the
// addresses the init answer lists (straight to the store where the page may reach it, else
// through the server's relay) and asks the server to finish (merge). Progress is reported in
// bytes and the whole upload can be cancelled.
//
//   var upload = NB.uploadAttachment(file, config, { progress: function (sent, total) {} });
//   upload.done.then(function (attachment) {}, function (error) {}); upload.cancel();
//
// A cancelled upload rejects with an error whose `cancelled` is true.
(function () {
  "use strict";

  function failure(message, extra) {
    var error = new Error(message || "");
    if (extra) Object.keys(extra).forEach(function (k) { error[k] = extra[k]; });
    return error;
  }

  // One XMLHttpRequest (fetch reports no upload progress). Resolves with {status, text}.
  function send(job, method, url, headers, body, onProgress) {
    return new Promise(function (resolve, reject) {
      if (job.cancelled) return reject(failure("", { cancelled: true }));
      var xhr = new XMLHttpRequest();
      job.current = xhr;
      xhr.open(method, url);
      Object.keys(headers || {}).forEach(function (name) { xhr.setRequestHeader(name, headers[name]); });
      if (onProgress) {
        xhr.upload.onprogress = function (event) { if (event.lengthComputable) onProgress(event.loaded); };
      }
      xhr.onload = function () { resolve({ status: xhr.status, text: xhr.responseText }); };
      xhr.onerror = function () { reject(failure("", { network: true })); };
      xhr.onabort = function () { reject(failure("", { cancelled: true })); };
      xhr.send(body);
    });
  }

  // The JSON envelope of an API answer; a refusal rejects with the server's message.
  function envelope(answer) {
    var body = null;
    try { body = JSON.parse(answer.text); } catch (e) { body = null; }
    if (!body || !body.success) throw failure(body && body.message);
    return body;
  }

  function apiHeaders(extra) {
    var headers = { "X-CSRF-Token": window.NB.csrfToken() };
    Object.keys(extra || {}).forEach(function (k) { headers[k] = extra[k]; });
    return headers;
  }

  function postJSON(job, url, data) {
    return send(job, "POST", url, apiHeaders({ "Content-Type": "application/json" }), JSON.stringify(data))
      .then(envelope);
  }

  function uploadWhole(job, file, report) {
    var form = new FormData();
    form.append("file", file, file.name);
    return send(job, "POST", "/api/v1/attach/upload", apiHeaders(), form, report).then(envelope);
  }

  // The page's content policy lets scripts reach its own origin and https addresses; a store on
  // any other address is reached through the server's relay.
  function reachable(url) {
    try {
      var target = new URL(url, location.href);
      return target.origin === location.origin || target.protocol === "https:";
    } catch (e) {
      return false;
    }
  }

  function relayChunk(job, taskID, chunk, bytes, report) {
    var form = new FormData();
    form.append("task_id", taskID);
    form.append("chunk_index", String(chunk.index));
    if (chunk.url) form.append("upload_url", chunk.url);
    form.append("chunk", bytes, "chunk");
    return send(job, "POST", "/api/v1/attach/chunk", apiHeaders(), form, report).then(envelope);
  }

  // A chunk goes straight to its presigned address when the page may reach it; a store that
  // refuses the browser (no CORS rule, say) gets the chunk through the relay instead.
  function sendChunk(job, taskID, chunk, bytes, report) {
    if (chunk.expiresAt && Date.now() / 1000 > chunk.expiresAt) {
      return Promise.reject(failure(window.NB.t("js.attach_expired")));
    }
    if (!chunk.url || !job.direct || !reachable(chunk.url)) return relayChunk(job, taskID, chunk, bytes, report);
    return send(job, "PUT", chunk.url, chunk.headers, bytes, report)
      .then(function (answer) {
        if (answer.status < 200 || answer.status >= 300) throw failure("", { network: true });
      })
      .catch(function (error) {
        if (error.cancelled) throw error;
        return relayChunk(job, taskID, chunk, bytes, report);
      });
  }

  // The chunks of an init answer: its "upload_urls" entries, or, when it lists none, every
  // index up to "total_chunks" sent to the relay without an address.
  function chunksOf(data, size) {
    var chunkSize = Number(data.chunk_size) > 0 ? Number(data.chunk_size) : size;
    var listed = Array.isArray(data.upload_urls) ? data.upload_urls : [];
    var chunks = listed.map(function (entry) {
      return {
        index: Number(entry.chunk_index) || 0,
        url: entry.upload_url || "",
        headers: entry.headers || {},
        expiresAt: Number(entry.expires_at) || 0
      };
    });
    if (chunks.length === 0) {
      var total = Number(data.total_chunks) > 0 ? Number(data.total_chunks) : Math.max(1, Math.ceil(size / chunkSize));
      for (var i = 0; i < total; i++) chunks.push({ index: i, url: "", headers: {}, expiresAt: 0 });
    }
    chunks.sort(function (a, b) { return a.index - b.index; });
    return { size: chunkSize, list: chunks };
  }

  function uploadChunked(job, file, progress) {
    var declared = { filename: file.name, size_bytes: file.size, hash: "", content_type: file.type || "" };
    return postJSON(job, "/api/v1/attach/init", declared).then(function (init) {
      var data = init.data || {};
      if (!data.task_id) return init;  // the store already held the file: the answer is the attachment
      job.direct = data.upload_mode === "direct";
      var chunks = chunksOf(data, file.size);
      var done = 0;
      var sequence = Promise.resolve();
      chunks.list.forEach(function (chunk) {
        sequence = sequence.then(function () {
          var start = chunk.index * chunks.size;
          var bytes = file.slice(start, Math.min(file.size, start + chunks.size));
          return sendChunk(job, data.task_id, chunk, bytes, function (sent) { progress(done + sent); })
            .then(function () { done += bytes.size; progress(done); });
        });
      });
      return sequence.then(function () {
        return postJSON(job, "/api/v1/attach/merge",
          { task_id: data.task_id, filename: file.name, content_type: file.type || "" });
      });
    });
  }

  function uploadAttachment(file, config, handlers) {
    var job = { cancelled: false, current: null, direct: false };
    var report = function (sent) {
      if (handlers && handlers.progress) handlers.progress(Math.min(sent, file.size), file.size);
    };
    var run = config.protocol === "multipart" ? uploadChunked : uploadWhole;
    return {
      done: run(job, file, report).then(function (body) {
        return { attachment: body.data, message: body.message || "" };
      }),
      cancel: function () {
        job.cancelled = true;
        if (job.current) job.current.abort();
      }
    };
  }

  window.NB = window.NB || {};
  window.NB.uploadAttachment = uploadAttachment;
})();
