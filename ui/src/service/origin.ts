// The service origin is fixed when the interface is built, the same value the native side is
// built with; it is the base of every request, the Origin header and the sign-up page.
export const SERVICE_ORIGIN: string =
  import.meta.env.VITE_QUELTO_SERVICE_ORIGIN || 'https://drive.quelto.com';

export const SERVICE_HOST: string = new URL(SERVICE_ORIGIN).host;
