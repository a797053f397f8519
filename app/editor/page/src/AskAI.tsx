import type { BlockNoteEditor } from "@blocknote/core";
import type { DefaultReactSuggestionItem } from "@blocknote/react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { askAssistant } from "./ai";

// The assistant in the note: "Ask AI" in the slash menu opens a prompt under the block where it was chosen; the
// reply (Markdown) lands as blocks after that block, or in its place when the block is an empty paragraph. The
// prompt stays open with the error when the request fails, so the instruction can be sent again.

type AnyEditor = BlockNoteEditor<any, any, any>;

function SparkleIcon() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="M12 2l1.9 5.6L19.5 9.5l-5.6 1.9L12 17l-1.9-5.6L4.5 9.5l5.6-1.9L12 2zm7 12l.9 2.6 2.6.9-2.6.9L19 21l-.9-2.6-2.6-.9 2.6-.9L19 14z" />
    </svg>
  );
}

/// The slash menu's item; `open` gets the block the cursor is in.
export function askAIItem(editor: AnyEditor, open: (blockId: string) => void): DefaultReactSuggestionItem {
  return {
    title: "Ask AI",
    subtext: "Have the assistant write into the note",
    aliases: ["ai", "assistant", "ask", "write"],
    group: "AI",
    icon: <SparkleIcon />,
    onItemClick: () => open(editor.getTextCursorPosition().block.id),
  };
}

/// Puts the reply's blocks after the block `blockId` (in its place when it is an empty paragraph) and moves the
/// cursor to their end.
export function insertReply(editor: AnyEditor, blockId: string, markdown: string): void {
  const blocks = editor.tryParseMarkdownToBlocks(markdown);
  if (blocks.length === 0) throw new Error("The AI reply held no text.");
  const document = editor.document;
  const reference = editor.getBlock(blockId) ?? document[document.length - 1];
  const empty =
    reference.type === "paragraph" &&
    Array.isArray(reference.content) &&
    reference.content.length === 0 &&
    reference.children.length === 0;
  const inserted = empty
    ? editor.replaceBlocks([reference], blocks).insertedBlocks
    : editor.insertBlocks(blocks, reference, "after");
  editor.setTextCursorPosition(inserted[inserted.length - 1], "end");
  editor.focus();
}

function blockElement(editor: AnyEditor, blockId: string): HTMLElement | null {
  const root = editor.domElement;
  if (!root) return null;
  return root.querySelector<HTMLElement>(`[data-node-type="blockOuter"][data-id="${CSS.escape(blockId)}"]`);
}

export function AskAIPanel(props: { editor: AnyEditor; blockId: string; onClose: () => void }) {
  const { editor, blockId, onClose } = props;
  const [instruction, setInstruction] = useState("");
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState("");
  const [place, setPlace] = useState<{ top: number; left: number; width: number }>({ top: 0, left: 0, width: 0 });
  const input = useRef<HTMLInputElement>(null);
  // A reply that arrives after the prompt closed (cancelled, or another note loaded) is dropped.
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    input.current?.focus();
    return () => {
      open.current = false;
    };
  }, []);

  useLayoutEffect(() => {
    const measure = () => {
      const block = blockElement(editor, blockId);
      const container = block?.closest<HTMLElement>(".bn-container");
      if (!block || !container) return;
      const b = block.getBoundingClientRect();
      const c = container.getBoundingClientRect();
      setPlace({ top: b.bottom - c.top + 4, left: b.left - c.left, width: b.width });
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [editor, blockId, waiting, error]);

  const close = () => {
    onClose();
    const block = editor.getBlock(blockId);
    if (block) editor.setTextCursorPosition(block, "end");
    editor.focus();
  };

  const send = () => {
    const text = instruction.trim();
    if (text === "" || waiting) return;
    setWaiting(true);
    setError("");
    askAssistant(text, editor.blocksToMarkdownLossy(editor.document))
      .then((reply) => {
        if (!open.current) return;
        insertReply(editor, blockId, reply);
        onClose();
      })
      .catch((e: unknown) => {
        if (!open.current) return;
        setWaiting(false);
        setError(e instanceof Error ? e.message : String(e));
      });
  };

  return (
    <div
      className="orvane-ask-ai"
      role="dialog"
      aria-label="Ask AI"
      style={{ top: place.top, left: place.left, width: place.width }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          close();
        }
      }}
    >
      <div className="orvane-ask-ai-row">
        <SparkleIcon />
        <input
          ref={input}
          className="orvane-ask-ai-input"
          type="text"
          placeholder="Tell the assistant what to write…"
          value={instruction}
          // Read-only, not disabled, while waiting: the prompt keeps the keyboard, so Escape still cancels.
          readOnly={waiting}
          aria-busy={waiting}
          onChange={(event) => setInstruction(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              send();
            }
          }}
        />
        <button
          type="button"
          className="orvane-ask-ai-send"
          disabled={waiting || instruction.trim() === ""}
          onClick={send}
        >
          Ask
        </button>
        <button type="button" className="orvane-ask-ai-cancel" onClick={close}>
          Cancel
        </button>
      </div>
      {waiting && <div className="orvane-ask-ai-status">Asking AI…</div>}
      {error !== "" && (
        <div className="orvane-ask-ai-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
