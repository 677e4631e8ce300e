// The main window's entry to the asset store panels: the user plane and the
// administration shells of this page start here (their code is pack-admin/).
import './pack-admin/tresmill-admin.js';
