package fvtest;

/** The Java class of JSpecial, whose persistent base class is JItem. */
public class JSpecial extends JItem {
    public int extra;
}
