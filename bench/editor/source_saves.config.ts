// Runs source_saves.measure.ts with the front end's packages and a browser-like document.
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("../../ui", import.meta.url));
const pkg = (name: string) => `${ui}/node_modules/${name}`;

export default {
  root: ui,
  resolve: { alias: { "@blocknote/core": pkg("@blocknote/core"), "node-diff3": pkg("node-diff3") } },
  test: {
    environment: "happy-dom",
    globals: true,
    dir: fileURLToPath(new URL(".", import.meta.url)),
    include: ["**/source_saves.measure.ts"],
  },
};
