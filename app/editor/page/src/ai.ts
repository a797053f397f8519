import { post } from "./bridge";

// Requests for the assistant are carried out by the application: the page names the request, the application
// sends it with the stored key and answers once, by request identifier.

interface Pending {
  resolve(reply: string): void;
  reject(error: Error): void;
  text: string;
}

const pending = new Map<string, Pending>();
let nextId = 1;

export function requestAI(messages: unknown, options: Record<string, unknown>): Promise<string> {
  const requestId = `ai-${Date.now().toString(36)}-${nextId++}`;
  return new Promise<string>((resolve, reject) => {
    pending.set(requestId, { resolve, reject, text: "" });
    post({
      type: "aiRequest",
      requestId,
      messages: typeof messages === "string" ? messages : JSON.stringify(messages),
      options: JSON.stringify(options ?? {}),
    });
  });
}

export function dispatchAIChunk(event: { requestId: string; chunk: string; done: boolean }): void {
  const request = pending.get(event.requestId);
  if (!request) return;
  request.text += event.chunk;
  if (event.done) {
    pending.delete(event.requestId);
    request.resolve(request.text);
  }
}

export function dispatchAIError(event: { requestId: string; error: string }): void {
  const request = pending.get(event.requestId);
  if (!request) return;
  pending.delete(event.requestId);
  request.reject(new Error(event.error));
}

// Where the page's requests go, relative to the configured agent server (the application resolves it there, so
// the page never needs to know the server).
export const kAIEndpoint = "chat/completions";

const kInstructions =
  "You help the user write the note they have open. Follow the user's request and answer only with the text to " +
  "add to the note, in Markdown, with no preamble.";

/// The request body for one instruction about the note (its text as Markdown).
export function assistantRequest(instruction: string, noteMarkdown: string): string {
  const context = noteMarkdown.trim() === "" ? "The note is empty." : `The note so far:\n\n${noteMarkdown}`;
  return JSON.stringify({
    messages: [
      { role: "system", content: kInstructions },
      { role: "user", content: `${instruction}\n\n${context}` },
    ],
    stream: false,
  });
}

/// The text of a reply: a chat completion's first message, or a body that is not JSON taken as it stands.
export function replyText(body: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return body;
  }
  const content = (parsed as { choices?: { message?: { content?: unknown } }[] } | null)?.choices?.[0]?.message
    ?.content;
  if (typeof content === "string") return content;
  if (typeof parsed === "string") return parsed;
  throw new Error("The AI reply held no text.");
}

/// Asks the assistant about the note; resolves with the reply's text.
export async function askAssistant(instruction: string, noteMarkdown: string): Promise<string> {
  const body = await requestAI(assistantRequest(instruction, noteMarkdown), { endpoint: kAIEndpoint });
  const text = replyText(body);
  if (text.trim() === "") throw new Error("The AI reply held no text.");
  return text;
}
