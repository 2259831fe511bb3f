// The service origin is fixed at build time.
export const SERVICE_ORIGIN: string =
  typeof __SERVICE_ORIGIN__ === 'string' ? __SERVICE_ORIGIN__.replace(/\/+$/, '') : 'http://127.0.0.1:8787';
