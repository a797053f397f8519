import "./polyfills";
import "@blocknote/core/fonts/inter.css";
import "@blocknote/mantine/style.css";
import "./page.css";

import type { Block, BlockNoteEditor, PartialBlock } from "@blocknote/core";
import { filterSuggestionItems } from "@blocknote/core/extensions";
import { BlockNoteView } from "@blocknote/mantine";
import { getDefaultReactSlashMenuItems, SuggestionMenuController, useCreateBlockNote } from "@blocknote/react";
import { useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";

import { dispatchAIChunk, dispatchAIError, requestAI } from "./ai";
import { AskAIPanel, askAIItem } from "./AskAI";
import { post } from "./bridge";
import { installExports } from "./export";

type Theme = "dark" | "light";

declare global {
  interface Window {
    initialTheme?: string;
    orvaneAssistant?: boolean;
    AI_API_KEY?: string;
    blocknoteEditor?: BlockNoteEditor;
    loadDocument?: (blocks: PartialBlock[], generation?: number) => void;
    loadMarkdown?: (markdown: string) => void;
    setTheme?: (theme: string) => void;
    insertTextAtCursor?: (text: string) => void;
    getSelectedText?: () => string;
    requestAI?: typeof requestAI;
    dispatchAIChunk?: typeof dispatchAIChunk;
    dispatchAIError?: typeof dispatchAIError;
  }
}

const themeOf = (value: unknown): Theme => (value === "dark" ? "dark" : "light");

function Editor() {
  const [theme, setThemeState] = useState<Theme>(themeOf(window.initialTheme));
  const editor = useCreateBlockNote();
  // The document as last loaded or posted: a change event that leaves it as it is (a programmatic load) is not
  // the user's and is not posted.
  const lastJSON = useRef<string>("");
  const generation = useRef<number>(0);
  const loading = useRef<boolean>(false);
  const frame = useRef<number>(0);
  // The block under which the assistant's prompt is open, if any.
  const [askBlock, setAskBlock] = useState<string | null>(null);

  useEffect(() => {
    window.blocknoteEditor = editor;
    window.setTheme = (value) => setThemeState(themeOf(value));
    // A programmatic replace: neither a note's load nor a summary's is the user's change.
    const replaceDocument = (blocks: PartialBlock[]) => {
      // A prompt (and any reply still to come) belongs to the document it was opened in.
      setAskBlock(null);
      loading.current = true;
      try {
        editor.replaceBlocks(editor.document, blocks.length > 0 ? blocks : [{ type: "paragraph" }]);
      } finally {
        loading.current = false;
      }
      lastJSON.current = JSON.stringify(editor.document);
    };
    window.loadDocument = (blocks, gen) => {
      generation.current = typeof gen === "number" ? gen : 0;
      replaceDocument(blocks);
    };
    window.loadMarkdown = (markdown) => {
      replaceDocument(editor.tryParseMarkdownToBlocks(String(markdown)));
    };
    installExports(editor);
    window.insertTextAtCursor = (text) => {
      // A plain string is inserted as text, never parsed as markup.
      editor.insertInlineContent(String(text));
    };
    window.getSelectedText = () => editor.getSelectedText();
    window.requestAI = requestAI;
    window.dispatchAIChunk = dispatchAIChunk;
    window.dispatchAIError = dispatchAIError;
    lastJSON.current = JSON.stringify(editor.document);
    post({ type: "ready" });
    return () => {
      if (frame.current) cancelAnimationFrame(frame.current);
    };
  }, [editor]);

  const onChange = () => {
    if (loading.current || frame.current) return;
    // At most one message a frame: a burst of keystrokes posts the document once.
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const blocks: Block[] = editor.document;
      const json = JSON.stringify(blocks);
      if (json === lastJSON.current) return;
      lastJSON.current = json;
      post({ type: "contentChange", blocksJSON: json, generation: generation.current });
    });
  };

  // Only a page whose application carries out assistant requests offers them.
  const assistant = window.orvaneAssistant === true;
  const slashItems = async (query: string) =>
    filterSuggestionItems(
      [...(assistant ? [askAIItem(editor, setAskBlock)] : []), ...getDefaultReactSlashMenuItems(editor)],
      query,
    );

  return (
    <BlockNoteView editor={editor} theme={theme} onChange={onChange} slashMenu={false}>
      <SuggestionMenuController triggerCharacter="/" getItems={slashItems} />
      {askBlock !== null && (
        <AskAIPanel key={askBlock} editor={editor} blockId={askBlock} onClose={() => setAskBlock(null)} />
      )}
    </BlockNoteView>
  );
}

createRoot(document.getElementById("root")!).render(<Editor />);
