// The scripted bridge that page tests inject before the page's own scripts.
// It offers the same `window.__TESSARINE__` object as the native side:
// `invoke`, `listen`, `emit`, `emitTo`, `Channel` and `label`. Every call goes
// to the test process through the binding `__tessarineHarnessInvoke`; events
// and channel messages come back through `window.__tessarineHarness`.
//
// This function is serialised into the page: it must not close over anything
// outside its own body.
export function installScriptedBridge(label: string): void {
  type Handler = (e: { event: string; payload: unknown }) => void;
  type Reply = { ok: boolean; value: unknown };
  const w = window as unknown as {
    __tessarineHarnessInvoke: (label: string, command: string, argsJson: string) => Promise<Reply>;
    __tessarineHarness: unknown;
    __TESSARINE__: unknown;
  };

  const channels = new Map<number, { onmessage: (message: unknown) => void }>();
  const handlers = new Map<number, Handler>();
  let nextChannel = 1;
  let nextHandler = 1;

  class Channel {
    readonly id: number;
    onmessage: (message: unknown) => void = () => {};
    constructor() {
      this.id = nextChannel++;
      channels.set(this.id, this);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }

  function invoke(command: string, args?: object): Promise<unknown> {
    // JSON.stringify turns every Channel inside the arguments into
    // {"__channel__": id} through its toJSON, as the native bridge does.
    const json = JSON.stringify(args ?? {});
    return w.__tessarineHarnessInvoke(label, command, json).then((reply) =>
      reply.ok ? (reply.value ?? null) : Promise.reject(reply.value),
    );
  }

  async function listen(event: string, handler: Handler): Promise<() => void> {
    const id = nextHandler++;
    handlers.set(id, handler);
    await invoke("plugin:event|listen", { event, handler: id });
    return () => {
      handlers.delete(id);
      void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
  }

  w.__tessarineHarness = {
    deliverEvent(handlerId: number, event: string, payload: unknown) {
      handlers.get(handlerId)?.({ event, payload });
    },
    deliverChannel(channelId: number, message: unknown) {
      channels.get(channelId)?.onmessage(message);
    },
  };

  w.__TESSARINE__ = {
    label,
    invoke,
    listen,
    emit: (event: string, payload?: unknown) =>
      invoke("plugin:event|emit", { event, payload: payload ?? null }).then(() => undefined),
    emitTo: (target: string, event: string, payload?: unknown) =>
      invoke("plugin:event|emit_to", { target, event, payload: payload ?? null }).then(() => undefined),
    Channel,
  };
}

// Collects content-security-policy violations for the harness's error check.
// Serialised into the page like the function above.
export function installViolationRecorder(): void {
  const w = window as unknown as { __tessarineViolations: string[] };
  w.__tessarineViolations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    w.__tessarineViolations.push(`${e.violatedDirective}: ${e.blockedURI}`);
  });
}
