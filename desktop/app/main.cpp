#include "desktop/app/startup.h"

int main() { desktop::run(); }
