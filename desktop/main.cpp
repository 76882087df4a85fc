/*
 * Hands the process to desktop::run and exits with zero once it returns.
 */
#include "desktop/startup.h"

int main() { desktop::run(); }
