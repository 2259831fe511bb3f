declare const __SERVICE_ORIGIN__: string;
