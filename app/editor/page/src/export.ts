// The page's conversions for the note exporter and the summary editor: Markdown, an HTML fragment and a whole
// HTML document of blocks handed in as JSON (never the document on screen).
//
// Exported HTML is opened in browsers: every link and source other than http, https, mailto and data:image goes,
// with event-handler attributes and script-capable elements, and text put into the head is escaped.

import type { BlockNoteEditor, PartialBlock } from "@blocknote/core";

const safeUrl = /^(https?:|mailto:|data:image\/)/i;
const urlAttributes = new Set(["href", "src", "xlink:href", "action", "formaction", "poster", "srcset", "background"]);

export function sanitizeHTML(html: string): string {
  // A template's content is inert: nothing in it loads or runs while it is cleaned.
  const template = document.createElement("template");
  template.innerHTML = html;
  template.content.querySelectorAll("script, iframe, object, embed, frame, frameset, base, meta, link").forEach((e) =>
    e.remove(),
  );
  template.content.querySelectorAll("*").forEach((element) => {
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      if (name.startsWith("on")) element.removeAttribute(attribute.name);
      // The editor repeats a block's address in data-url: kept only when it is an address the page may hold.
      else if ((urlAttributes.has(name) || name.endsWith("url")) && !safeUrl.test(attribute.value.trim()))
        element.removeAttribute(attribute.name);
    }
  });
  return template.innerHTML;
}

// The editor's own style rules, as text for a style element: fonts are left out (their files are the page's),
// and "<" is written as a CSS escape so that nothing in them can end the element.
function editorStyles(): string {
  const rules: string[] = [];
  for (const sheet of Array.from(document.styleSheets)) {
    let list: CSSRuleList;
    try {
      list = sheet.cssRules;
    } catch {
      continue;
    }
    for (const rule of Array.from(list)) {
      if (rule instanceof CSSFontFaceRule) continue;
      rules.push(rule.cssText);
    }
  }
  return rules.join("\n").replace(/</g, "\\3c ");
}

function blocksOf(blocksJSON: string): PartialBlock[] {
  const blocks = JSON.parse(String(blocksJSON));
  if (!Array.isArray(blocks)) throw new Error("The blocks are not a list.");
  return blocks as PartialBlock[];
}

export function installExports(editor: BlockNoteEditor) {
  window.exportMarkdown = async (blocksJSON) => editor.blocksToMarkdownLossy(blocksOf(blocksJSON));
  window.exportHTML = async (blocksJSON) => sanitizeHTML(editor.blocksToHTMLLossy(blocksOf(blocksJSON)));
  window.exportFullHTML = async (blocksJSON) => {
    const body = sanitizeHTML(editor.blocksToFullHTML(blocksOf(blocksJSON)));
    return (
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n" +
      editorStyles() +
      "\n</style>\n</head>\n<body>\n" +
      '<div class="bn-container bn-mantine" data-color-scheme="light">' +
      '<div class="bn-editor bn-default-styles">' +
      body +
      "</div></div>\n</body>\n</html>\n"
    );
  };
}

declare global {
  interface Window {
    exportMarkdown?: (blocksJSON: string) => Promise<string>;
    exportHTML?: (blocksJSON: string) => Promise<string>;
    exportFullHTML?: (blocksJSON: string) => Promise<string>;
  }
}
