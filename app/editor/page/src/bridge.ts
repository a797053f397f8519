// The page's only way out: the "editorBridge" handler that the application installs before any page script runs
// (it queues messages until its channel is connected).

type BridgeMessage = Record<string, unknown> & { type: string };

interface BridgeWindow {
  webkit?: { messageHandlers?: { editorBridge?: { postMessage(body: unknown): void } } };
}

export function post(message: BridgeMessage): void {
  const handler = (window as unknown as BridgeWindow).webkit?.messageHandlers?.editorBridge;
  if (handler) handler.postMessage(message);
}
