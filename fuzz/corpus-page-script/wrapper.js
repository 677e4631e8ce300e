const invoke = (cmd, args) => {
  const core = window.__TAURI__?.core?.invoke;
  return core(cmd, args);
};
// invoke('commented')
invoke('save', { note: `a
b` });
invoke("load");
invoke('debug'); window.__TAURI__.core.invoke('save');
