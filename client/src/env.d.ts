// Style sheets imported by the entry point are bundled into the separate CSS file.
declare module "*.css";
