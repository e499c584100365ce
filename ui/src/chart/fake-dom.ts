// A minimal element tree with the parts of the DOM the chart's controller and
// highlight use, so their tests run without a browser. Test support only.

type Listener = (event: unknown) => void;

export class FakeElement {
  readonly attributes = new Map<string, string>();
  readonly childNodes: FakeElement[] = [];
  readonly style: Record<string, string> = {};
  parentNode: FakeElement | null = null;
  private text = "";
  private readonly listeners = new Map<string, Set<Listener>>();

  constructor(
    readonly ownerDocument: FakeDocument,
    readonly tagName: string,
  ) {}

  setAttribute(name: string, value: string): void {
    this.attributes.set(name, String(value));
  }
  getAttribute(name: string): string | null {
    return this.attributes.get(name) ?? null;
  }
  hasAttribute(name: string): boolean {
    return this.attributes.has(name);
  }
  removeAttribute(name: string): void {
    this.attributes.delete(name);
  }

  get textContent(): string {
    return this.text + this.childNodes.map((c) => c.textContent).join("");
  }
  set textContent(value: string) {
    for (const c of [...this.childNodes]) c.remove();
    this.text = value;
  }

  get nextSibling(): FakeElement | null {
    const siblings = this.parentNode?.childNodes;
    if (!siblings) return null;
    return siblings[siblings.indexOf(this) + 1] ?? null;
  }

  appendChild(child: FakeElement): FakeElement {
    return this.insertBefore(child, null);
  }
  append(...children: FakeElement[]): void {
    for (const c of children) this.appendChild(c);
  }
  insertBefore(child: FakeElement, ref: FakeElement | null): FakeElement {
    child.remove();
    const at = ref ? this.childNodes.indexOf(ref) : -1;
    if (at < 0) this.childNodes.push(child);
    else this.childNodes.splice(at, 0, child);
    child.parentNode = this;
    return child;
  }
  remove(): void {
    const parent = this.parentNode;
    if (!parent) return;
    parent.childNodes.splice(parent.childNodes.indexOf(this), 1);
    this.parentNode = null;
  }
  replaceChildren(): void {
    for (const c of [...this.childNodes]) c.remove();
  }
  replaceWith(...nodes: FakeElement[]): void {
    const parent = this.parentNode;
    if (!parent) return;
    const next = this.nextSibling;
    this.remove();
    for (const n of nodes) parent.insertBefore(n, next);
  }

  addEventListener(type: string, listener: Listener): void {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener);
  }
  removeEventListener(type: string, listener: Listener): void {
    this.listeners.get(type)?.delete(listener);
  }
  listenerCount(): number {
    return [...this.listeners.values()].reduce((n, s) => n + s.size, 0);
  }

  /** Delivers an event of `type` with `target` to this element's listeners; returns the event. */
  dispatch(type: string, target: FakeElement | null, init: Partial<FakeEvent> = {}): FakeEvent {
    const event = new FakeEvent(type, target, init);
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener(event);
    return event;
  }

  /** Every element below this one, depth first. */
  descendants(): FakeElement[] {
    return this.childNodes.flatMap((c) => [c, ...c.descendants()]);
  }
}

export class FakeEvent {
  ctrlKey = false;
  altKey = false;
  metaKey = false;
  shiftKey = false;
  defaultPrevented = false;
  constructor(
    readonly type: string,
    readonly target: FakeElement | null,
    init: Partial<FakeEvent>,
  ) {
    Object.assign(this, init);
  }
  preventDefault(): void {
    this.defaultPrevented = true;
  }
}

export class FakeDocument {
  createElementNS(_namespace: string, tag: string): FakeElement {
    return new FakeElement(this, tag);
  }
}

/** A `g` element to hand to the chart as its layer, typed as the DOM type it stands in for. */
export function fakeLayer(): { layer: SVGGElement; element: FakeElement } {
  const element = new FakeDocument().createElementNS("", "g");
  return { layer: element as unknown as SVGGElement, element };
}
