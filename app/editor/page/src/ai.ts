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
