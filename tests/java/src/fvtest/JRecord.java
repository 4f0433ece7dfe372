package fvtest;

import com.ferv.db.app.fvObj;
import java.sql.Timestamp;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.util.Arrays;
import java.util.Date;

/**
 * The Java class of JRecord: a record of every kind of field the
 * end-to-end test keeps, each value computed from the serial.
 */
public class JRecord extends fvObj {
    public int serial;
    public String name;
    public String note;
    public java.sql.Date day;
    public Timestamp stamp;
    public Date when;
    public int[] one;
    public double[][] two;
    public byte[][][] three;
    public String[] words;
    public int[] vals;
    public JRecord next;

    /** The record of serial i, next not set. */
    public static JRecord of(int i) {
        JRecord r = new JRecord();
        r.serial = i;
        r.name = "record " + i + " \u00e9\u4e2d";
        r.note = i % 5 == 0 ? null : "note " + i;
        r.day = java.sql.Date.valueOf(LocalDate.of(1990 + i % 30, 1 + i % 12, 1 + i % 28));
        r.stamp = Timestamp.valueOf(LocalDateTime.of(2000 + i % 20, 1 + i % 12, 1 + i % 28, i % 24,
                                                     i % 60, (i * 7) % 60));
        // The stored fraction keeps units of 10 microseconds.
        r.stamp.setNanos((i % 1000) * 10000);
        r.when = new Date(1_000_000_000_000L + i * 1000L);
        r.one = new int[1 + i % 4];
        for (int k = 0; k < r.one.length; k++) r.one[k] = i * 10 + k;
        r.two = new double[2][1 + i % 3];
        for (int a = 0; a < 2; a++)
            for (int b = 0; b < r.two[a].length; b++) r.two[a][b] = i + a * 0.5 + b * 0.25;
        r.three = new byte[2][2][1 + i % 2];
        for (int a = 0; a < 2; a++)
            for (int b = 0; b < 2; b++)
                for (int c = 0; c < r.three[a][b].length; c++) r.three[a][b][c] = (byte) (i + a + b + c);
        r.words = new String[] {"w" + i, "x" + i % 3};
        r.vals = i % 5 == 0 ? null : new int[i % 5];
        if (r.vals != null)
            for (int k = 0; k < r.vals.length; k++) r.vals[k] = -i - k;
        return r;
    }

    /** The serial of the record next refers to for serial i among n; -1 for none. */
    public static int nextOf(int i, int n) {
        if (i == 0) return n - 1;
        return i % 10 == 0 ? -1 : i - 1;
    }

    /** What differs from the record of the same serial, "" when nothing. */
    public String differences(int n) {
        JRecord e = of(serial);
        StringBuilder d = new StringBuilder();
        if (!e.name.equals(name)) d.append(" name=").append(name);
        if (e.note == null ? note != null : !e.note.equals(note)) d.append(" note=").append(note);
        if (!e.day.toString().equals(String.valueOf(day))) d.append(" day=").append(day);
        if (!e.stamp.equals(stamp)) d.append(" stamp=").append(stamp);
        if (when == null || e.when.getTime() != when.getTime()) d.append(" when=").append(when);
        if (!Arrays.equals(e.one, one)) d.append(" one=").append(Arrays.toString(one));
        if (!Arrays.deepEquals(e.two, two)) d.append(" two=").append(Arrays.deepToString(two));
        if (!Arrays.deepEquals(e.three, three)) d.append(" three=").append(Arrays.deepToString(three));
        if (!Arrays.equals(e.words, words)) d.append(" words=").append(Arrays.toString(words));
        if (!Arrays.equals(e.vals, vals)) d.append(" vals=").append(Arrays.toString(vals));
        int want = nextOf(serial, n);
        if (want == -1 ? next != null : next == null || next.serial != want)
            d.append(" next=").append(next == null ? "null" : Integer.toString(next.serial));
        return d.toString();
    }
}
