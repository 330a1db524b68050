// Runs the editor's measurements (source_saves.measure.ts, source_edits.measure.ts) with the
// front end's packages and a browser-like document.
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("../../ui", import.meta.url));
const pkg = (name: string) => `${ui}/node_modules/${name}`;

export default {
  root: ui,
  resolve: {
    alias: Object.fromEntries(
      ["@blocknote/core", "node-diff3", "diff", "commonmark", "commonmark-spec", "mdast-util-from-markdown"].map((name) => [name, pkg(name)]),
    ),
  },
  test: {
    environment: "happy-dom",
    globals: true,
    dir: fileURLToPath(new URL(".", import.meta.url)),
    include: ["**/*.measure.ts"],
  },
};
