// A native extension for fake-sketchup to load: any DLL will do.
extern "C" __declspec(dllexport) int vexto_fake_extension() {
  return 1;
}
