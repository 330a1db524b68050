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

export default defineConfig({
  plugins: [emojiDataEnglishOnly(), react(), tailwindcss()],
  // The shell serves dist/ at the scheme's root, so every asset is named by an absolute /assets/ path.
  base: "/",
  clearScreen: false,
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
