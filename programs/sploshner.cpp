// The door program: boots the PC from the platform settings and runs the module's entry.
// (Filled in with the playable adventure.)
int main() { return 0; }
