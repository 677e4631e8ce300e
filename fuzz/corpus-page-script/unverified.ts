const invoke = (cmd: string) => { let cmd = 1; const core = window.__TAURI__.core.invoke; return core(cmd) };
const core = 2;
invoke(/* x */ 'save'); invoke('un\'known'); invoke(`save`); other.invoke('save');
