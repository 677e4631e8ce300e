// The page's only road to native code: one call names a command and passes one
// object of camelCase arguments; the promise resolves with the JSON result or
// rejects with the command's error text, unchanged.
export function invoke(command, args = {}) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
  if (!handler) {
    return Promise.reject('desktop bridge unavailable');
  }
  return handler.postMessage(JSON.stringify({ command, args })).then((answer) => {
    if (answer && Object.prototype.hasOwnProperty.call(answer, 'error')) {
      throw answer.error;
    }
    return answer ? answer.ok : null;
  });
}
