package com.orka.vela.testkit;

import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Enumeration;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.jar.Manifest;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;
import org.w3c.dom.NodeList;

/**
 * A component description as bnd writes it into a bundle (the files its {@code Service-Component}
 * header names), read from the test's class path: the kit calls what the component runtime would
 * call, by the names and rules the description gives, not by guessing at method names.
 */
record ComponentModel(String name, String implementation, String activate, String deactivate, String modified,
        String configurationPolicy, List<String> configurationPids, Map<String, Object> properties,
        List<Reference> references, String source) {

    /** One reference: the service it needs, how many, and how it is handed over. */
    record Reference(String name, String interfaceName, boolean mandatory, boolean multiple, String field,
            String bind, String unbind) {
    }

    /** The description of the component implemented by {@code type}, or null when the class path has none. */
    static ComponentModel find(Class<?> type) {
        ClassLoader loader = type.getClassLoader() == null ? ClassLoader.getSystemClassLoader() : type.getClassLoader();
        Enumeration<URL> manifests;
        try {
            manifests = loader.getResources("META-INF/MANIFEST.MF");
        } catch (IOException e) {
            return null;
        }
        for (URL manifest : Collections.list(manifests)) {
            String header = header(manifest);
            if (header == null) {
                continue;
            }
            String base = manifest.toString().substring(0, manifest.toString().length() - "META-INF/MANIFEST.MF".length());
            for (String entry : header.split(",")) {
                String path = entry.strip();
                if (path.isEmpty() || path.contains("*")) {
                    continue;
                }
                try {
                    URL xml = new URL(base + path);
                    for (ComponentModel m : read(xml)) {
                        if (m.implementation().equals(type.getName())) {
                            return m;
                        }
                    }
                } catch (IOException | RuntimeException e) {
                    throw new AssertionError("the component description " + base + path + " cannot be read: " + e, e);
                }
            }
        }
        return null;
    }

    private static String header(URL manifest) {
        try (InputStream in = manifest.openStream()) {
            return new Manifest(in).getMainAttributes().getValue("Service-Component");
        } catch (IOException e) {
            return null;
        }
    }

    private static List<ComponentModel> read(URL xml) throws IOException {
        Document doc;
        try (InputStream in = xml.openStream()) {
            DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
            f.setNamespaceAware(true);
            f.setExpandEntityReferences(false);
            f.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
            doc = f.newDocumentBuilder().parse(in);
        } catch (javax.xml.parsers.ParserConfigurationException | org.xml.sax.SAXException e) {
            throw new IOException(e);
        }
        List<ComponentModel> models = new ArrayList<>();
        Element root = doc.getDocumentElement();
        List<Element> components = "component".equals(root.getLocalName()) ? List.of(root) : children(root, "component");
        for (Element c : components) {
            models.add(model(c, xml.toString()));
        }
        return models;
    }

    private static ComponentModel model(Element c, String source) {
        Element impl = children(c, "implementation").stream().findFirst().orElse(null);
        String name = c.getAttribute("name");
        Map<String, Object> props = new LinkedHashMap<>();
        for (Element p : children(c, "property")) {
            props.put(p.getAttribute("name"), propertyValue(p));
        }
        List<Reference> refs = new ArrayList<>();
        for (Element r : children(c, "reference")) {
            String cardinality = attr(r, "cardinality", "1..1");
            refs.add(new Reference(attr(r, "name", r.getAttribute("interface")), r.getAttribute("interface"),
                    cardinality.startsWith("1"), cardinality.endsWith("n"), attr(r, "field", null),
                    attr(r, "bind", null), attr(r, "unbind", null)));
        }
        String pids = attr(c, "configuration-pid", name);
        return new ComponentModel(name, impl == null ? "" : impl.getAttribute("class"), attr(c, "activate", null),
                attr(c, "deactivate", null), attr(c, "modified", null), attr(c, "configuration-policy", "optional"),
                List.of(pids.strip().split("\\s+")), props, refs, source);
    }

    /** A property element's value in its declared type; several lines of a body make an array. */
    private static Object propertyValue(Element p) {
        String type = attr(p, "type", "String");
        List<String> values = new ArrayList<>();
        if (p.hasAttribute("value")) {
            values.add(p.getAttribute("value"));
        } else {
            for (String line : p.getTextContent().split("\n")) {
                if (!line.isBlank()) {
                    values.add(line.strip());
                }
            }
        }
        List<Object> typed = new ArrayList<>();
        for (String v : values) {
            typed.add(switch (type) {
                case "Long" -> Long.valueOf(v);
                case "Integer" -> Integer.valueOf(v);
                case "Short" -> Short.valueOf(v);
                case "Byte" -> Byte.valueOf(v);
                case "Double" -> Double.valueOf(v);
                case "Float" -> Float.valueOf(v);
                case "Boolean" -> Boolean.valueOf(v);
                case "Character" -> (char) Integer.parseInt(v);
                default -> v;
            });
        }
        return p.hasAttribute("value") ? typed.get(0) : typed.toArray();
    }

    private static String attr(Element e, String name, String fallback) {
        return e.hasAttribute(name) ? e.getAttribute(name) : fallback;
    }

    private static List<Element> children(Element parent, String localName) {
        List<Element> found = new ArrayList<>();
        NodeList nodes = parent.getChildNodes();
        for (int i = 0; i < nodes.getLength(); i++) {
            Node n = nodes.item(i);
            if (n instanceof Element e && localName.equals(e.getLocalName() != null ? e.getLocalName() : e.getTagName())) {
                found.add(e);
            }
        }
        return found;
    }
}
