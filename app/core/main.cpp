// cashapp: the process entry. The start-up steps come with their modules.
int main() { return 0; }
