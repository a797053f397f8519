import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page runs in Qt WebEngine 6.4 (Chromium 102): syntax and CSS are lowered to it; polyfills come from
// core-js imports in the page itself.
export default defineConfig({
  plugins: [react()],
  base: "/",
  css: { transformer: "lightningcss" },
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    cssMinify: "lightningcss",
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
