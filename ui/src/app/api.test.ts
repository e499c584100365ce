import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { AnalyticsClient, type AnalyticsTransport } from "./analytics";
import { DevHttpApi, NativeApi } from "./api";

describe("NativeApi", () => {
  const calls: [string, unknown][] = [];
  const api = new NativeApi(<T,>(command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    return Promise.resolve(null as T);
  });

  it("sends an empty object for commands without arguments and the names as spelled", async () => {
    await api.treeGet();
    await api.treeGet(null);
    await api.treeGet("/data/Docs");
    await api.treeRescanSubtree(null);
    await api.treeInitialize("/data");
    await api.trashItems(["/a", "/b"]);
    await api.openRemover("Steam");
    expect(calls).toEqual([
      ["tree_get", {}],
      ["tree_get", {}],
      ["tree_get", { keep: "/data/Docs" }],
      ["tree_rescan_subtree", { path: null }],
      ["tree_initialize", { path: "/data" }],
      ["trash_items", { paths: ["/a", "/b"] }],
      ["open_remover", { app: "Steam" }],
    ]);
  });

  it("passes a failure through unchanged", async () => {
    const failing = new NativeApi(() => Promise.reject("a scan is already running"));
    await expect(failing.treeRescanSubtree("/x")).rejects.toBe("a scan is already running");
  });
});

describe("DevHttpApi", () => {
  let server: Server;
  let base: string;
  const seen: { method: string; url: string; body: string }[] = [];

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        seen.push({ method: req.method!, url: req.url!, body });
        if (req.url === "/item_actions") {
          res.writeHead(500).end("preview_unavailable");
        } else {
          res.writeHead(200, { "content-type": "application/json" }).end(req.url === "/volumes_list" ? "[]" : "null");
        }
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

  it("sends the request forms of each command", async () => {
    const api = new DevHttpApi(base);
    await api.treeInitialize("C:\\");
    await api.trashItems(["/a", "/b"]);
    await expect(api.volumesList()).resolves.toEqual([]);
    await api.requestFullDiskAccess({ title: "t", instruction: "i", footer: "f", finder: "x", done: "d" });
    expect(seen).toEqual([
      { method: "POST", url: "/tree_initialize", body: "C:\\" },
      { method: "POST", url: "/trash_items", body: '["/a","/b"]' },
      { method: "GET", url: "/volumes_list", body: "" },
      { method: "POST", url: "/request_full_disk_access", body: "" },
    ]);
  });

  it("rejects with an Error carrying the response text, or the fixed text when nothing answers", async () => {
    await expect(new DevHttpApi(base).itemActions("/x")).rejects.toThrow(new Error("preview_unavailable"));
    const down = new DevHttpApi("http://127.0.0.1:9");
    await expect(down.treeGet()).rejects.toBe("Failed to make request");
    await expect(down.savedAccessRestore()).resolves.toEqual({ last: null, paths: [] });
    await expect(down.requestReview()).resolves.toBeUndefined();
  });
});

describe("AnalyticsClient", () => {
  it("never fails, whatever the transport does", () => {
    const sent: unknown[] = [];
    const rejecting: AnalyticsTransport = {
      send: (e) => (sent.push(e), Promise.reject("invalid event")),
      status: () => Promise.resolve({ enabled: true, configured: true }),
      setEnabled: () => Promise.resolve(),
    };
    const throwing: AnalyticsTransport = { ...rejecting, send: () => { throw new Error("boom"); } };
    expect(() => new AnalyticsClient(rejecting).screen("results")).not.toThrow();
    expect(() => new AnalyticsClient(throwing).track("x", {})).not.toThrow();
    expect(sent).toEqual([{ name: "screen_viewed", properties: { screen: "results" } }]);
  });
});
