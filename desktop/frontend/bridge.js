// One call through the shell's message handler: the shell hands every answer
// back as the message of the reply's error, the envelope's text (a rejection
// that holds no envelope is the bridge's own); the envelope's error rejects.
export function post(handler, command, args) {
  return handler.postMessage(JSON.stringify({ command, args })).catch((e) => {
    let answer;
    try { answer = JSON.parse(e && e.message); } catch { throw e; }
    return answer;
  }).then((answer) => {
    if (answer && Object.prototype.hasOwnProperty.call(answer, 'error')) {
      throw answer.error;
    }
    return answer ? answer.ok : null;
  });
}

// The page's only road to native code: one call names a command and passes one
// object of camelCase arguments; the promise resolves with the JSON result or
// rejects with the command's error text, unchanged.
export function invoke(command, args = {}) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
  if (!handler) {
    return Promise.reject('desktop bridge unavailable');
  }
  return post(handler, command, args);
}
