import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import type { AppError } from "../lib/errors";
import { ErrorSink } from "../lib/errorSink";
import { ErrorModal } from "./ErrorModal";

interface ErrorContextValue {
  showError: (error: AppError) => void;
  dismissError: () => void;
}

const ErrorContext = createContext<ErrorContextValue | null>(null);

// Holds the error on show. There is no queue: the latest failure replaces the
// one on screen, which is what several overlapping commands should show.
export function ErrorProvider({ children }: { children: ReactNode }) {
  const [error, setError] = useState<AppError | null>(null);
  const showError = useCallback((next: AppError) => setError(next), []);
  const dismissError = useCallback(() => setError(null), []);

  useEffect(() => {
    ErrorSink.register(showError);
    return () => ErrorSink.unregister(showError);
  }, [showError]);

  return (
    <ErrorContext.Provider value={{ showError, dismissError }}>
      {children}
      <ErrorModal error={error} onClose={dismissError} />
    </ErrorContext.Provider>
  );
}

export function useErrors(): ErrorContextValue {
  const value = useContext(ErrorContext);
  if (!value) throw new Error("useErrors needs an ErrorProvider above it");
  return value;
}
