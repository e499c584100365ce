import { useAtom, useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";

import { translateNativeError } from "../app/errors";
import { Button } from "../kit/Button";
import { configuringErrorState, pathState, savingConfigState } from "../state/atoms";
import { startScan } from "../state/page";

export interface StartScreenProps {
  /** Called after `startScan` has succeeded. */
  onConfigured: () => void;
}

/**
 * The start screen, laid over the results view while configuring. This first
 * form offers the scan path as text and the Scan button; the volume list and
 * the folder picker are built by their own issue.
 */
export function StartScreen({ onConfigured }: StartScreenProps) {
  const { t } = useTranslation();
  const [path, setPath] = useAtom(pathState);
  const saving = useAtomValue(savingConfigState);
  const error = useAtomValue(configuringErrorState);

  const scan = () => {
    startScan().then(onConfigured, () => {
      // The failure is shown from configuringErrorState.
    });
  };

  return (
    <div className="start-screen">
      <div className="start-card">
        <h1>{t("app.heroTitle")}</h1>
        <p className="start-subtitle">{t("app.heroSubtitle")}</p>
        <label className="start-target">
          <span>{t("app.scanTarget")}</span>
          <input value={path} onChange={(e) => setPath(e.target.value)} spellCheck={false} />
        </label>
        <Button variant="primary" disabled={saving} onClick={scan}>
          {saving ? t("app.savingConfig") : t("app.analyze")}
        </Button>
        {error !== null && (
          <p role="alert" className="start-error">
            {t("app.error")}: {translateNativeError(error, t)}
          </p>
        )}
      </div>
    </div>
  );
}
