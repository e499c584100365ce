// `AnalyticsClient`: the page's one way to send analytics events. Sending
// never fails visibly: every rejection or exception of the transport is
// dropped here.
import { invoke } from "./bridge";
import { devMode } from "./platform";

export type Screen = "start" | "scanning" | "results" | "settings";

export interface AnalyticsEvent {
  name: string;
  properties: Record<string, unknown>;
}

export interface AnalyticsStatus {
  enabled: boolean;
  configured: boolean;
}

export interface AnalyticsTransport {
  send(event: AnalyticsEvent): Promise<unknown>;
  status(): Promise<AnalyticsStatus>;
  setEnabled(enabled: boolean): Promise<unknown>;
}

export const nativeAnalyticsTransport: AnalyticsTransport = {
  send: (event) => invoke("analytics_track", { event }),
  status: () => invoke<AnalyticsStatus>("analytics_status"),
  setEnabled: (enabled) => invoke("analytics_set_enabled", { enabled }),
};

export const devAnalyticsTransport: AnalyticsTransport = {
  send: () => Promise.resolve(),
  status: () => Promise.resolve({ configured: false, enabled: false }),
  setEnabled: () => Promise.resolve(),
};

export class AnalyticsClient {
  constructor(private readonly transport: AnalyticsTransport) {}

  track(name: string, properties: Record<string, unknown> = {}): void {
    try {
      void this.transport.send({ name, properties }).catch(() => {});
    } catch {
      // A transport that throws instead of rejecting is dropped the same way.
    }
  }

  screen(name: Screen): void {
    this.track("screen_viewed", { screen: name });
  }

  status(): Promise<AnalyticsStatus> {
    return this.transport.status();
  }

  setEnabled(enabled: boolean): Promise<unknown> {
    return this.transport.setEnabled(enabled);
  }
}

export const analytics = new AnalyticsClient(devMode ? devAnalyticsTransport : nativeAnalyticsTransport);
