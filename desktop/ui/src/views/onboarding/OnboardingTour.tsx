import { useRef, useState } from "react";
import { openCommunityLink } from "../../shared/community";
import { DialogCloseButton } from "../../shared/DialogCloseButton";
import { useFocusTrap } from "../../shared/useFocusTrap";
import { ONBOARDING_STEPS } from "./onboardingSteps";

export const kOnboardingSeenKey = "quorvane:onboarding-seen";
const kGraphStep = 7;

export const onboardingSeen = () => localStorage.getItem(kOnboardingSeenKey) === "1";

export function OnboardingTour({ onDone }: { onDone: () => void }) {
  const [index, setIndex] = useState(0);
  const boxRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);
  const step = ONBOARDING_STEPS[index];
  const accent = `var(${step.accent})`;
  const last = index === ONBOARDING_STEPS.length - 1;

  return (
    <div className="qrv-overlay">
      <div ref={boxRef} className="qrv-dialog qrv-onboarding" role="dialog" aria-modal="true" aria-label="Onboarding">
        <DialogCloseButton onClose={onDone} />
        <div className="qrv-onboarding-head">
          <span className="qrv-onboarding-bar" style={{ background: accent }} />
          <span className="qrv-onboarding-label">{step.label}</span>
        </div>
        <h2 className="qrv-onboarding-title" style={{ color: accent }}>
          {step.title}
        </h2>
        <p className="qrv-onboarding-body">{step.body}</p>
        {step.bullets.length > 0 && (
          <ul className="qrv-onboarding-bullets">
            {step.bullets.map((bullet) => (
              <li key={bullet}>
                <span style={{ color: accent }}>›</span> {bullet}
              </li>
            ))}
          </ul>
        )}
        {index + 1 === kGraphStep && (
          <button type="button" className="qrv-btn" onClick={() => window.dispatchEvent(new CustomEvent("quorvane:open-graph-setup"))}>
            Set up Graph →
          </button>
        )}
        {last && (
          <button type="button" className="qrv-btn" onClick={openCommunityLink}>
            Join the Discord →
          </button>
        )}
        <div className="qrv-onboarding-foot">
          <div className="qrv-onboarding-dots">
            {ONBOARDING_STEPS.map((s, i) => (
              <span key={s.label} className={i === index ? "qrv-dot qrv-dot--active" : "qrv-dot"}
                style={i === index ? { background: accent } : undefined} />
            ))}
          </div>
          <span className="qrv-onboarding-count">
            {index + 1} / {ONBOARDING_STEPS.length}
          </span>
          <span className="qrv-spacer" />
          <button type="button" className="qrv-btn qrv-btn--ghost" onClick={onDone}>
            Skip
          </button>
          {index > 0 && (
            <button type="button" className="qrv-btn" onClick={() => setIndex((i) => Math.max(0, i - 1))}>
              Back
            </button>
          )}
          <button type="button" className="qrv-btn qrv-btn--primary" onClick={() => (last ? onDone() : setIndex((i) => i + 1))}>
            {last ? "Get Started" : "Next"}
          </button>
        </div>
      </div>
    </div>
  );
}
