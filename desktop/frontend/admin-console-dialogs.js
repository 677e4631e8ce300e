// The window framework's native file dialogs, asked through the page bridge.
// Only a path the dialog itself returned is ever used: anything else counts
// as cancelled, so no destination can come from the page's own state.

export const JSON_FILTERS = [{ name: "JSON", extensions: ["json"] }];

const chosen = (value) => (typeof value === "string" && value ? value : null);

// The destination of a support package built at `createdAt`, or null.
export async function chooseSupportPackageDestination(invoke, createdAt) {
  return chosen(await invoke("plugin:dialog|save", { options: { title: "Save Vandr Support Package",
    defaultPath: `vandr-support-${createdAt}.json`, filters: JSON_FILTERS } }));
}

// One JSON file to read, or null.
export async function chooseJsonFile(invoke, title) {
  return chosen(await invoke("plugin:dialog|open", { options: { title, multiple: false, directory: false,
    filters: JSON_FILTERS } }));
}
