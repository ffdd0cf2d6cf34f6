#include "UI/AppMain.h"

int main(int argc, char *argv[])
{
    return runPavona(argc, argv);
}
