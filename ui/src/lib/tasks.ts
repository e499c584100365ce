// Tasks of the page's own: a posted message runs as a task of its own as soon
// as the tasks before it have run, without waiting for a frame or for the
// clamping of nested timers (a timer set from a timer's callback waits at
// least 4 ms after a few levels). Between two such tasks the page handles
// input and draws when a frame is due.

const waiting = new Map<number, () => void>();
let nextHandle = 1;
let channel: MessageChannel | null = null;

/** Runs `callback` in a task of its own; the handle is never 0. */
export function postTask(callback: () => void): number {
  const handle = nextHandle++;
  waiting.set(handle, callback);
  if (channel === null) {
    channel = new MessageChannel();
    channel.port1.onmessage = (event: MessageEvent<number>) => {
      const due = waiting.get(event.data);
      waiting.delete(event.data);
      due?.();
    };
  }
  channel.port2.postMessage(handle);
  return handle;
}

/** Keeps a posted task from running. */
export function cancelTask(handle: number): void {
  waiting.delete(handle);
}

/** Resolves in a task of its own. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => postTask(resolve));
}

/**
 * Runs `callback` in a task of its own after the next frame is drawn (the
 * task after that frame's animation callbacks); the answer cancels it. Asked
 * for while a render commits (a layout effect), that frame is the first one
 * that shows the render.
 */
export function afterNextPaint(callback: () => void): () => void {
  let task = 0;
  const frame = requestAnimationFrame(() => {
    task = postTask(callback);
  });
  return () => {
    cancelAnimationFrame(frame);
    cancelTask(task);
  };
}
