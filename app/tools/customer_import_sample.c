/* Writes the customer import sample workbook that the app offers for download: one sheet whose
 * header row names the supported fields under the column names the import recognises, and two example rows
 * that the server's customer import accepts.
 *   customer_import_sample <output.xlsx>
 * The creation time is fixed, so every build writes the same workbook text. */
#include <stdio.h>
#include <xlsxwriter.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: customer_import_sample <output.xlsx>\n");
        return 2;
    }
    static const char* header[] = {"Name", "Customer ID", "Address", "Phone",
                                   "Email", "Tax Number", "Customer Type", "Opening Balance"};
    static const char* rows[2][8] = {
        {"Ana Costa", "CUST-001", "Building 12, Main Street", "+971 50 123 4567", "ana.costa@example.com", "",
         "Individual", "25.50"},
        {"Blue Harbor Trading", "CUST-002", "Office 4, Harbor Road", "+971 4 555 0102", "accounts@example.com",
         "100234567800003", "Business", ""},
    };
    lxw_workbook* book = workbook_new(argv[1]);
    if (!book) return 1;
    lxw_doc_properties props = {0};
    props.title = "Customer import sample";
    props.created = 1767225600; /* 2026-01-01 00:00:00 UTC */
    workbook_set_properties(book, &props);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Customers");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    for (int c = 0; c < 8; ++c) {
        worksheet_write_string(sheet, 0, (lxw_col_t)c, header[c], bold);
        worksheet_set_column(sheet, (lxw_col_t)c, (lxw_col_t)c, c == 2 ? 28 : 20, NULL);
    }
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (rows[r][c][0]) worksheet_write_string(sheet, (lxw_row_t)(r + 1), (lxw_col_t)c, rows[r][c], NULL);
        }
    }
    return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}
