/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";

// The editor's emoji data ships one loader per language; the editor runs in English, so every
// other language's file is cut from the build.
function emojiDataEnglishOnly(): Plugin {
  return {
    name: "velmor-emoji-data-en",
    enforce: "pre",
    transform(code, id) {
      if (!/@blocknote[\\/]core[\\/]dist[\\/]emoji-data\.js$/.test(id)) return null;
      const trimmed = code.replace(/^\s*("[\w-]+"|\w+): \(\) => import\("\.\/(?!en-)[^"]+"\),?\n/gm, "");
      return { code: trimmed, map: null };
    },
  };
}

// What the plugin below uses of a PostCSS rule.
interface CssRule {
  selectors: string[];
  source?: { input: { file?: string } };
  remove(): void;
}

// The editor's stylesheet styles suggested changes, a collaboration feature this app does not
// use, with `:has()` selectors over block content. WebKit re-checks such selectors for
// every element put into the page: each block the editor adds to a long page cost about half a
// millisecond with them (a 1 MB page: 6 of its 10 s of loading). The selectors that need a
// suggestion element to match are cut from the editor's styles; nothing else changes.
function editorStylesWithoutSuggestionHas() {
  const needsSuggestion = (selector: string) => selector.includes(":has(") && selector.includes(".bn-suggestion-");
  return {
    postcssPlugin: "velmor-editor-styles-without-suggestion-has",
    Rule(rule: CssRule) {
      if (!/[\\/]@blocknote[\\/]/.test(rule.source?.input.file ?? "")) return;
      const kept = rule.selectors.filter((s) => !needsSuggestion(s));
      if (kept.length === 0) rule.remove();
      else if (kept.length < rule.selectors.length) rule.selectors = kept;
    },
  };
}

export default defineConfig({
  plugins: [emojiDataEnglishOnly(), react(), tailwindcss()],
  // The shell serves dist/ at the scheme's root, so every asset is named by an absolute /assets/ path.
  base: "/",
  clearScreen: false,
  css: { postcss: { plugins: [editorStylesWithoutSuggestionHas()] } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The editor bundle (BlockNote, ProseMirror, Mantine) is large by nature and is served locally.
    chunkSizeWarningLimit: 2000,
    // One stylesheet for the whole page, the editor's included.
    cssCodeSplit: false,
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Suites that drive the real editor take seconds on a loaded machine.
    testTimeout: 30_000,
    setupFiles: ["src/test_setup.ts"],
  },
});
