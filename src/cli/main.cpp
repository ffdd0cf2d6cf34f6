// pavona-weibo-get: lists or downloads a user's albums with the window's engine,
// its settings, database and sign-in, without a window.
#include "GetMain.h"

int main(int argc, char *argv[])
{
    return runGet(argc, argv);
}
