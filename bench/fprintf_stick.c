/* fprintf_stick DIR [OUT]: the measuring stick of the whole-run benchmark.
 *
 * The program a C programmer would write first for the same job: the master file, the
 * field list and the price records read with fread record by record, every value
 * converted from MBF, and each quote line printed with fprintf "%6.f %f". Its rounding
 * is the C library's (halves to even), not the export's number rule; the files it
 * reads, the values it converts and the bytes it writes are the same, so the time it
 * takes is what plain stdio costs for this work. OUT defaults to tickdump.exp.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MASTER_RECORD_SIZE 53
#define NAME_START 7
#define SYMBOL_START 36

static float mbf_to_float(const unsigned char *b)
{
    uint32_t word = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    uint32_t exponent = word >> 24;
    uint32_t bits = 0;
    float result;
    if (exponent > 2)
        bits = ((word >> 23) & 1u) << 31 | (exponent - 2) << 23 | (word & 0x7FFFFFu);
    memcpy(&result, &bits, sizeof result);
    return result;
}

/* The text at `start` of the record up to a NUL or the record's end, trailing spaces cut. */
static void master_text(const unsigned char *record, int start, char *text)
{
    int length = 0;
    while (start + length < MASTER_RECORD_SIZE && record[start + length] != 0)
        ++length;
    while (length > 1 && record[start + length - 1] == ' ')
        --length;
    memcpy(text, record + start, (size_t)length);
    text[length] = 0;
}

/* Field count and the DATE and CLOSE positions from "NAME",n,n lines. */
static int read_layout(const char *path, int *fields, int *date_at, int *close_at)
{
    FILE *dop = fopen(path, "rb");
    char name[64];
    int a, b;
    if (dop == NULL)
        return 0;
    *fields = 0;
    *date_at = *close_at = -1;
    while (fscanf(dop, " \"%63[^\"]\",%d,%d", name, &a, &b) == 3) {
        if (strcmp(name, "DATE") == 0)
            *date_at = *fields;
        if (strcmp(name, "CLOSE") == 0)
            *close_at = *fields;
        ++*fields;
    }
    fclose(dop);
    return *date_at >= 0 && *close_at >= 0;
}

int main(int argc, char **argv)
{
    const char *dir = argc > 1 ? argv[1] : ".";
    const char *out_path = argc > 2 ? argv[2] : "tickdump.exp";
    char path[4096];
    unsigned char record[MASTER_RECORD_SIZE];
    FILE *master, *out;

    snprintf(path, sizeof path, "%s/master", dir);
    master = fopen(path, "rb");
    if (master == NULL) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    out = fopen(out_path, "wb");
    if (out == NULL) {
        fprintf(stderr, "cannot create %s\n", out_path);
        return 1;
    }
    if (fread(record, 1, MASTER_RECORD_SIZE, master) != MASTER_RECORD_SIZE)
        return 1;
    while (fread(record, 1, MASTER_RECORD_SIZE, master) == MASTER_RECORD_SIZE) {
        char name[MASTER_RECORD_SIZE], symbol[MASTER_RECORD_SIZE];
        int fields, date_at, close_at, i;
        unsigned char *raw;
        float *values;
        FILE *dat;

        master_text(record, NAME_START, name);
        master_text(record, SYMBOL_START, symbol);
        fprintf(out, "S %s\r\nT %s\r\n", name, symbol);

        snprintf(path, sizeof path, "%s/F%u.DOP", dir, (unsigned)record[0]);
        if (!read_layout(path, &fields, &date_at, &close_at))
            continue;
        snprintf(path, sizeof path, "%s/F%u.DAT", dir, (unsigned)record[0]);
        dat = fopen(path, "rb");
        if (dat == NULL)
            continue;
        raw = malloc((size_t)fields * 4);
        values = malloc((size_t)fields * sizeof *values);
        if (raw == NULL || values == NULL)
            return 1;
        if (fread(raw, 4, (size_t)fields, dat) == (size_t)fields) { /* the header record */
            while (fread(raw, 4, (size_t)fields, dat) == (size_t)fields) {
                for (i = 0; i < fields; ++i)
                    values[i] = mbf_to_float(raw + 4 * i);
                fprintf(out, "Q %6.f %f\r\n", values[date_at], values[close_at]);
            }
        }
        free(raw);
        free(values);
        fclose(dat);
    }
    fclose(master);
    return fclose(out) == 0 ? 0 : 1;
}
