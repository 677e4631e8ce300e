// The window framework's native file dialogs, asked through the page bridge.
// A dialog answers with a one-time token standing for the file the person
// chose; the jobs take that token, never a path. Anything but a token the
// dialog returned counts as cancelled.

export const JSON_FILTERS = [{ name: "JSON", extensions: ["json"] }];

const chosen = (value) => (typeof value === "string" && value ? value : null);

// The destination token of a support package built at `createdAt`, or null.
export async function chooseSupportPackageDestination(invoke, createdAt) {
  return chosen(await invoke("plugin:dialog|save", { options: { title: "Save Vandr Support Package",
    defaultPath: `vandr-support-${createdAt}.json`, filters: JSON_FILTERS } }));
}

// The token of one JSON file to read, or null.
export async function chooseJsonFile(invoke, title) {
  return chosen(await invoke("plugin:dialog|open", { options: { title, multiple: false, directory: false,
    filters: JSON_FILTERS } }));
}
