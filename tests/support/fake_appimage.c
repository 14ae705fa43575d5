/* Stands in for an installer: writes its arguments, one a line, to $TAVIK_FAKE_RECORD.
   The record appears whole (written aside, then renamed). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    char const* record = getenv("TAVIK_FAKE_RECORD");
    if (!record)
        return 1;
    char part[4096];
    snprintf(part, sizeof part, "%s.part", record);
    FILE* out = fopen(part, "w");
    if (!out)
        return 1;
    for (int i = 0; i < argc; ++i)
        fprintf(out, "%s\n", argv[i]);
    if (fclose(out) != 0)
        return 1;
    return rename(part, record) == 0 ? 0 : 1;
}
