// Program entry; replaced by the real entry function.
int main() { return 0; }
